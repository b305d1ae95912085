#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

// Random bytes; `size` a multiple of 4.
QByteArray randomBytes(qint64 size);
// The SHA-256 of every file of the folder (folderContents), for comparing two copies' folders.
QMap<QString, QByteArray> folderHashes(const QString& dir);

// Runs `ip` with the arguments; the error text, or empty on success.
QString ipCommand(const QStringList& args);

// Two network namespaces of this process joined by a veth pair, 10.x addresses, loopback up.
// Nothing reaches the host namespace: the pair's ends both live in the new namespaces.
struct NetnsPair {
    QString nsA, nsB, ipA, ipB;
    bool made = false;

    // Empty on success, else why the namespaces cannot be made (everything made is removed).
    QString make();
    void remove();
    ~NetnsPair() { remove(); }
};

// One headless sync copy (the sync driver) in a namespace: its temp folders, its process and the
// last state it reported.
struct SyncDriver {
    QTemporaryDir root;
    QString music;
    QProcess process;
    QMap<QString, QString> state; // of the last "@@ state" line
    QMap<QString, QString> stats; // of the last "@@ stats" line
    QByteArray pending;
    QStringList output; // the last event lines, for failure reports

    SyncDriver(const QString& ns, const QString& name, const QString& ip, const QString& answer);
    ~SyncDriver();

    void command(const QString& line);
    QString at(const char* key) const { return state.value(QLatin1String(key)); }
    QStringList candidateNames() const;
    bool waitFor(const std::function<bool()>& done, int ms = 10000);
    QString report() const { return output.join(QLatin1Char('\n')); }

private:
    void read();
};
