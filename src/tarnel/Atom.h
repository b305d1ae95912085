#pragma once

#include "tarnel/AtomData.h"

#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

// One MP4 atom (box). An atom with data is a leaf: its content is its data and it has no
// children. A container's content is its children, then its tail.
class Atom {
public:
    // Refuses names that are not 4 characters long.
    explicit Atom(const QString& name, Atom* parent = nullptr);
    Atom(const Atom&) = delete;
    Atom& operator=(const Atom&) = delete;

    // Bytes between the 8-byte header and the content: 4 for "meta" (version and flags), else 0.
    int skip = 0;
    // The content of a leaf.
    std::optional<AtomData> data;
    // Bytes after the children that form no atom, written back unchanged.
    std::optional<AtomData> tail;

    const QString& name() const { return _name; }
    Atom* parent() const { return _parent; }
    const std::vector<std::unique_ptr<Atom>>& children() const { return _children; }

    int getChildIdx(const QString& name) const;
    // The first child with that name; fails when there is none.
    Atom& getChild(const QString& name) const;
    // The first child with that name, or nullptr.
    Atom* findChild(const QString& name) const;
    bool hasChild(const QString& name) const { return getChildIdx(name) >= 0; }
    QList<Atom*> getChildren(const QString& name) const;
    // Appends a new empty child. A leaf takes no children (they would never be written).
    Atom& addChild(const QString& name);
    // Walks a dot-separated path ("udta.meta.ilst"), appending every missing atom.
    Atom& ensureChild(const QString& path);
    // Makes this atom a leaf holding `content`.
    void setData(AtomData content);

    // Header, skip and content, as written.
    qint64 getByteLength() const;
    qint64 contentLength() const;

private:
    QString _name;
    Atom* _parent;
    std::vector<std::unique_ptr<Atom>> _children;
};
