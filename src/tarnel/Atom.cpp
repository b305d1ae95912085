/*
 * Implements the tree of atoms: lookup by name, growth by path and the byte lengths needed for
 * writing. Each atom owns its children, and lengths are computed from the tree on every call, so
 * they follow any edit.
 */
#include "tarnel/Atom.h"

#include "tarnel/M4aException.h"

Atom::Atom(const QString& name, Atom* parent)
    : skip(name == QLatin1String("meta") ? 4 : 0), _name(name), _parent(parent) {
    if (name.size() != 4) throw M4aException(QStringLiteral("Atoms must have name length of 4"));
}

int Atom::getChildIdx(const QString& name) const {
    for (size_t i = 0; i < _children.size(); ++i)
        if (_children[i]->name() == name) return int(i);
    return -1;
}

Atom* Atom::findChild(const QString& name) const {
    const int idx = getChildIdx(name);
    return idx < 0 ? nullptr : _children[size_t(idx)].get();
}

Atom& Atom::getChild(const QString& name) const {
    Atom* child = findChild(name);
    if (!child) throw M4aException(QStringLiteral("No child \"%1\" in \"%2\"").arg(name, _name));
    return *child;
}

QList<Atom*> Atom::getChildren(const QString& name) const {
    QList<Atom*> found;
    for (const auto& child : _children)
        if (child->name() == name) found.append(child.get());
    return found;
}

Atom& Atom::addChild(const QString& name) {
    if (data) throw M4aException(QStringLiteral("Atom \"%1\" holds raw bytes and can't take \"%2\"").arg(_name, name));
    // Each child is allocated on its own, so references to earlier siblings stay valid when the
    // vector grows.
    _children.push_back(std::make_unique<Atom>(name, this));
    return *_children.back();
}

// For "udta.meta.ilst" with only udta present, it appends meta to udta and ilst to meta. It throws
// when a missing atom would have to go under a leaf.
Atom& Atom::ensureChild(const QString& path) {
    Atom* atom = this;
    for (const QString& name : path.split(QLatin1Char('.'))) {
        Atom* child = atom->findChild(name);
        atom = child ? child : &atom->addChild(name);
    }
    return *atom;
}

void Atom::setData(AtomData content) {
    // Destroys the children, so pointers to them must not be used afterwards.
    _children.clear();
    tail.reset();
    data = std::move(content);
}

qint64 Atom::contentLength() const {
    if (data) return data->lengthInBytes();
    qint64 length = tail ? tail->lengthInBytes() : 0;
    for (const auto& child : _children) length += child->getByteLength();
    return length;
}

qint64 Atom::getByteLength() const {
    // A leaf "hdlr" with 25 bytes of data takes 8 + 0 + 25 = 33.
    return 8 + skip + contentLength();
}
