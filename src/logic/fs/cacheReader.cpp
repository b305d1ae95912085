#include "logic/fs/cache.h"

// Reading the tag cache file: a linear-time parse of the whole file, and of one folder's records
// straight into their pieces, on several threads for a large folder.

#include "logic/Exception.h"
#include "logic/Logger.h"
#include "logic/files.h"
#include "logic/fs/cacheShared.h"

#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace cacheShared;

namespace {

// Builds the document as nlohmann's own parser does (duplicate keys keep the last value, in the
// first one's place), except that a top-level entry that is about to be replaced may be skipped:
// it reads as an empty object.
class LinearDomBuilder : public nlohmann::json_sax<Json> {
public:
    explicit LinearDomBuilder(std::optional<std::string> skippedEntry = std::nullopt)
        : _skippedEntry(std::move(skippedEntry)) {}

    Json root;
    QString error;

    bool null() override { return put(nullptr); }
    bool boolean(bool value) override { return put(value); }
    bool number_integer(number_integer_t value) override { return put(value); }
    bool number_unsigned(number_unsigned_t value) override { return put(value); }
    bool number_float(number_float_t value, const string_t&) override { return put(value); }
    bool string(string_t& value) override { return put(std::move(value)); }
    bool binary(binary_t& value) override { return put(Json::binary(std::move(value))); }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (_skipping > 0) return true;
        const bool isSkipped = _open.size() == 1 && _skippedEntry && name == *_skippedEntry;
        addKey(name);
        if (isSkipped) {
            *_slot = Json::object();
            _skipNext = true;
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
        error = QString::fromUtf8(failure.what());
        return false;
    }

private:
    void addKey(string_t& name) { _slot = &_open.back()->get_ref<Object&>()[std::move(name)]; }

    // Inside a skipped entry only the nesting is followed.
    bool skipped(int nesting) {
        if (_skipNext) {
            _skipNext = false;
            _skipping = nesting;
            return true;
        }
        if (_skipping == 0) return false;
        _skipping += nesting;
        return true;
    }

    // The place of the next value: the root, the end of the open array, or the slot of the last key.
    template <class V> Json* place(V&& value) {
        if (_open.empty()) {
            root = Json(std::forward<V>(value));
            return &root;
        }
        Json* parent = _open.back();
        if (parent->is_array()) {
            parent->get_ref<Json::array_t&>().emplace_back(std::forward<V>(value));
            return &parent->back();
        }
        *_slot = Json(std::forward<V>(value));
        return _slot;
    }
    template <class V> bool put(V&& value) {
        if (!skipped(0)) place(std::forward<V>(value));
        return true;
    }
    bool open(Json container) {
        if (!skipped(1)) _open.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        if (!skipped(-1)) _open.pop_back();
        return true;
    }

    std::optional<std::string> _skippedEntry;
    bool _skipNext = false; // the next value is the skipped entry's
    int _skipping = 0;      // containers open inside the skipped entry
    std::vector<Json*> _open; // the containers open
    Json* _slot = nullptr;
};

static_assert(int(RecordField::genre) == int(RecordTags::Tag::genre) && int(RecordField::duration) == RecordTags::tagCount);

// The tag a record's key names; none for the other keys.
std::optional<RecordTags::Tag> tagOf(RecordField field) {
    if (field >= RecordField::duration) return std::nullopt;
    return RecordTags::Tag(field);
}

// Reads the records of one folder straight from the text into records: other folders are only
// lexed, no document is built. The checks are those of CachedRecord::isValid.
class FolderRecordsReader : public nlohmann::json_sax<Json> {
public:
    explicit FolderRecordsReader(std::string folder) : _folder(std::move(folder)) {}

    std::optional<FolderRecords> records; // set once the folder's entry is an object
    bool isEntryDamaged = false;          // the folder's entry is there but no object
    bool isTopLevelObject = false;
    QString error;

    bool null() override { return value(Kind::null); }
    bool boolean(bool v) override {
        if (atField(Field::hasPicture)) _record.hasPicture = v;
        return value(Kind::boolean);
    }
    bool number_integer(number_integer_t v) override {
        if (atField(Field::duration)) _record.duration = v;
        stampField(v);
        return value(v >= 0 && v <= maxDuration ? Kind::count : Kind::other);
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (atField(Field::duration)) _record.duration = qint64(v);
        if (v <= quint64(std::numeric_limits<qint64>::max())) stampField(qint64(v));
        return value(v <= quint64(maxDuration) ? Kind::count : Kind::other);
    }
    bool number_float(number_float_t, const string_t&) override { return value(Kind::other); }
    bool binary(binary_t&) override { return value(Kind::other); }
    bool string(string_t& v) override {
        if (_depth == 3 && _isRecord && _field != Field::other) {
            QString text = QString::fromUtf8(v.data(), qsizetype(v.size()));
            if (_field == Field::extension) _record.extension = std::move(text);
            else if (_field == Field::lengthFrom) _lengthFrom = std::move(text);
            else if (const auto tag = tagOf(_field)) _record.tags.set(*tag, std::move(text));
        }
        return value(Kind::string);
    }

    bool start_object(std::size_t) override {
        if (_depth == 0) isTopLevelObject = true;
        if (_depth == 1 && _isFolderKey) records.emplace();
        if (isRecordStart()) beginRecord();
        else value(Kind::other);
        ++_depth;
        return true;
    }
    bool start_array(std::size_t) override {
        value(Kind::other);
        ++_depth;
        return true;
    }
    bool end_object() override {
        if (--_depth == 2 && inFolder() && _isRecord) finishRecord();
        return true;
    }
    bool end_array() override {
        --_depth;
        return true;
    }

    bool key(string_t& name) override {
        if (_depth == 1) {
            _isFolderKey = name == _folder;
            if (_isFolderKey) { // a repeated key wins, as in the whole-file reader
                records.reset();
                isEntryDamaged = false;
            }
        } else if (_depth == 2 && inFolder()) {
            _name = QString::fromStdString(name);
        } else if (_depth == 3) {
            _field = fieldOf(name, nextField(_field));
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure) override {
        error = QString::fromUtf8(failure.what());
        return false;
    }

private:
    using Field = RecordField;
    enum class Kind { null, boolean, count, string, other };
    static bool fits(Field field, Kind kind) {
        switch (field) {
        case Field::duration: return kind == Kind::count;
        case Field::hasPicture: return kind == Kind::boolean;
        case Field::extension: return kind == Kind::string;
        case Field::other:
        case Field::size:
        case Field::modified:
        case Field::lengthMs:
        case Field::lengthFrom: return true; // a damaged stamp or length is none
        default: return kind == Kind::null || kind == Kind::string;
        }
    }

    bool inFolder() const { return _isFolderKey && records.has_value(); }
    bool isRecordStart() const { return _depth == 2 && inFolder(); }
    bool atField(Field field) const { return _depth == 3 && _isRecord && _field == field; }

    void stampField(qint64 v) {
        if (atField(Field::size) && v >= 0) _size = v;
        if (atField(Field::modified)) _modified = v;
        if (atField(Field::lengthMs)) _lengthMs = v;
    }
    void beginRecord() {
        _record = CachedRecord{};
        _size.reset();
        _modified.reset();
        _lengthMs.reset();
        _lengthFrom.clear();
        _isRecord = true;
        _field = Field::other;
        _seen = 0;
        _isBad = false;
    }
    // Every value (a container counts at its start) checks the field it stands for.
    bool value(Kind kind) {
        // The folder's entry: only an object (which sets records first) is one.
        if (_depth == 1 && _isFolderKey && (kind != Kind::other || !records)) isEntryDamaged = true;
        if (isRecordStart()) _isRecord = false; // a record that is no object
        if (_depth == 3 && _isRecord) {
            if (!fits(_field, kind)) _isBad = true;
            if (isRequired(_field)) _seen |= 1u << unsigned(_field);
        }
        return true;
    }
    void finishRecord() {
        if (_size && _modified) _record.stamp = FileStamp{*_size, *_modified};
        _record.length = MeasuredLength::read(_lengthMs, _lengthFrom, _record.duration);
        if (!_isBad && _seen == requiredFields) records->insert(_name, std::move(_record));
        _isRecord = false;
    }

    std::string _folder;
    int _depth = 0;
    bool _isFolderKey = false;
    QString _name;
    CachedRecord _record;
    bool _isRecord = false;
    bool _isBad = false;
    unsigned _seen = 0;
    std::optional<qint64> _size, _modified, _lengthMs;
    QString _lengthFrom;
    Field _field = Field::other;
};

// work(0) … work(count - 1) at once, the first here; answers when all have ended.
template <class Work> void onThreads(size_t count, const Work& work) {
    std::vector<std::thread> threads;
    for (size_t i = 1; i < count; ++i) {
        try {
            threads.emplace_back(work, i);
        } catch (const std::system_error&) { // no thread to be had: run here
            work(i);
        }
    }
    if (count > 0) work(0);
    for (std::thread& thread : threads) thread.join();
}

// The records of one folder read straight from the bytes, the way FolderRecordsReader reads them,
// an order of magnitude faster: no SAX events, no std::string per value, texts made once. It takes
// only what it is sure of (no BOM, integers of up to 18 digits, no surrogate escapes, valid UTF-8,
// no nesting beyond the depth limit) and gives up on anything else, leaving the file to the SAX
// reader, which then answers (and logs) exactly as before.
class FastFolderReader {
public:
    static constexpr qsizetype maxPieces = 4; // threads that read a large folder
    static constexpr qsizetype typicalRecordSize = 200; // bytes of a record with its name, to size the tables
    FastFolderReader(QByteArrayView text, std::string folder)
        : _at(text.data()), _end(text.data() + text.size()), _folder(std::move(folder)) {}

    // False when the text must go to the SAX reader.
    bool read() {
        if (_at == _end || uchar(*_at) == 0xEF) return false; // a BOM
        skipSpace();
        if (!expect('{')) return false;
        skipSpace();
        if (peek('}')) {
            ++_at;
        } else {
            for (;;) {
                std::string key;
                if (!readString(key)) return false;
                skipSpace();
                if (!expect(':')) return false;
                skipSpace();
                if (key == _folder) {
                    records.reset();
                    isEntryDamaged = false;
                    if (peek('{')) {
                        records.emplace();
                        if (!readFolder()) return false;
                    } else {
                        isEntryDamaged = true;
                        if (!skipValue(1)) return false;
                    }
                } else if (!skipValue(1)) {
                    return false;
                }
                skipSpace();
                if (peek(',')) {
                    ++_at;
                    skipSpace();
                    continue;
                }
                if (!expect('}')) return false;
                break;
            }
        }
        skipSpace();
        return _at == _end;
    }

    std::optional<FolderRecordPieces> records;
    bool isEntryDamaged = false;

private:
    using Field = RecordField;

    static int hexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool peek(char c) const { return _at != _end && *_at == c; }
    bool expect(char c) {
        if (!peek(c)) return false;
        ++_at;
        return true;
    }
    void skipSpace() {
        while (_at != _end && (*_at == ' ' || *_at == '\n' || *_at == '\r' || *_at == '\t')) ++_at;
    }

    // Printable ASCII but the quote and the backslash: taken as it is inside a string.
    static bool isPlain(char c) {
        static constexpr auto table = [] {
            std::array<bool, 256> plain{};
            for (int i = 0x20; i < 0x80; ++i) plain[size_t(i)] = i != '"' && i != '\\';
            return plain;
        }();
        return table[uchar(c)];
    }

    // A string's raw bytes when it holds no escape (`raw`), else its decoded bytes in `decoded`.
    bool scanString(std::string_view& raw, std::string& decoded, bool& isEscaped) {
        if (!expect('"')) return false;
        const char* start = _at;
        isEscaped = false;
        while (_at != _end) {
            if (!isEscaped) {
                while (_at != _end && isPlain(*_at)) ++_at; // most of the text
                if (_at == _end) break;
            }
            const uchar c = uchar(*_at);
            if (c == '"') {
                if (!isEscaped) raw = std::string_view(start, size_t(_at - start));
                ++_at;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (!isEscaped) decoded.assign(start, size_t(_at - start));
                isEscaped = true;
                if (++_at == _end) return false;
                const char e = *_at++;
                switch (e) {
                case '"': decoded += '"'; break;
                case '\\': decoded += '\\'; break;
                case '/': decoded += '/'; break;
                case 'b': decoded += '\b'; break;
                case 'f': decoded += '\f'; break;
                case 'n': decoded += '\n'; break;
                case 'r': decoded += '\r'; break;
                case 't': decoded += '\t'; break;
                case 'u': {
                    if (_end - _at < 4) return false;
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int digit = hexDigit(*_at++);
                        if (digit < 0) return false;
                        code = code * 16 + unsigned(digit);
                    }
                    if (code >= 0xD800 && code <= 0xDFFF) return false; // pairs are left to the SAX reader
                    appendUtf8(decoded, code);
                    break;
                }
                default: return false;
                }
                continue;
            }
            if (c < 0x80) {
                if (isEscaped) decoded += char(c);
                ++_at;
                continue;
            }
            const char* sequence = _at;
            if (!skipUtf8Sequence()) return false;
            if (isEscaped) decoded.append(sequence, size_t(_at - sequence));
        }
        return false;
    }
    bool readString(std::string& out) {
        std::string_view raw;
        bool isEscaped = false;
        if (!scanString(raw, out, isEscaped)) return false;
        if (!isEscaped) out.assign(raw);
        return true;
    }
    // A key: its raw bytes without an escape, else its decoded bytes held in `decoded`.
    bool readKey(std::string_view& key, std::string& decoded) {
        bool isEscaped = false;
        if (!scanString(key, decoded, isEscaped)) return false;
        if (isEscaped) key = decoded;
        return true;
    }
    // With `isShared`, a text that many records hold (an artist, a year, an extension): made once
    // from its bytes.
    bool readText(QString& out, bool isShared = false) {
        std::string_view raw;
        std::string decoded;
        bool isEscaped = false;
        if (!scanString(raw, decoded, isEscaped)) return false;
        if (isEscaped) {
            out = QString::fromStdString(decoded);
        } else if (!isShared) {
            out = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
        } else {
            const auto [at, added] = _texts.try_emplace(raw);
            if (added) at->second = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
            out = at->second;
        }
        return true;
    }
    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }
    // One well-formed UTF-8 sequence of two to four bytes (RFC 3629), as nlohmann accepts them.
    bool skipUtf8Sequence() {
        const uchar lead = uchar(*_at);
        int count = 0;
        uchar low = 0x80, high = 0xBF; // of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) count = 1;
        else if (lead == 0xE0) count = 2, low = 0xA0;
        else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) count = 2;
        else if (lead == 0xED) count = 2, high = 0x9F;
        else if (lead == 0xF0) count = 3, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3) count = 3;
        else if (lead == 0xF4) count = 3, high = 0x8F;
        else return false;
        if (_end - _at <= count) return false;
        for (int i = 1; i <= count; ++i) {
            const uchar c = uchar(_at[i]);
            if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return false;
        }
        _at += count + 1;
        return true;
    }

    // An integer of at most 18 digits (no fraction, no exponent).
    bool readInteger(qint64& value) {
        const bool isNegative = peek('-');
        if (isNegative) ++_at;
        const char* digits = _at;
        while (_at != _end && *_at >= '0' && *_at <= '9') ++_at;
        const qsizetype count = _at - digits;
        if (count == 0 || count > 18 || (count > 1 && *digits == '0')) return false;
        if (_at != _end && (*_at == '.' || *_at == 'e' || *_at == 'E')) return false;
        value = 0;
        for (const char* d = digits; d != _at; ++d) value = value * 10 + (*d - '0');
        if (isNegative) value = -value;
        return true;
    }
    bool readLiteral(std::string_view word) {
        if (size_t(_end - _at) < word.size() || std::string_view(_at, word.size()) != word) return false;
        _at += word.size();
        return true;
    }

    // Any value, checked and dropped; `depth` counts the containers around it.
    bool skipValue(int depth) {
        if (_at == _end) return false;
        switch (*_at) {
        case '"': {
            std::string_view raw;
            std::string decoded;
            bool isEscaped = false;
            return scanString(raw, decoded, isEscaped);
        }
        case '{':
        case '[': {
            const char close = *_at == '{' ? '}' : ']';
            if (depth + 1 > maxJsonDepth) return false;
            ++_at;
            skipSpace();
            if (expect(close)) return true;
            for (;;) {
                if (close == '}') {
                    std::string_view key;
                    if (!readKey(key, _decodedKey)) return false;
                    skipSpace();
                    if (!expect(':')) return false;
                    skipSpace();
                }
                if (!skipValue(depth + 1)) return false;
                skipSpace();
                if (expect(',')) {
                    skipSpace();
                    continue;
                }
                return expect(close);
            }
        }
        case 't': return readLiteral("true");
        case 'f': return readLiteral("false");
        case 'n': return readLiteral("null");
        default: {
            qint64 ignored = 0;
            return readInteger(ignored);
        }
        }
    }

    // The folder's object: records by name, a later name winning. A large one is cut between its
    // members into pieces read on threads of their own, each piece by the same rules.
    bool readFolder() {
        ++_at;
        skipSpace();
        if (expect('}')) return true;
        std::vector<const char*> cuts; // the commas the pieces end at, then the closing brace
        if (!cutFolder(cuts)) return false;
        std::vector<std::optional<FolderRecords>> pieces(cuts.size());
        std::vector<qsizetype> repeated(cuts.size(), 0); // names an earlier piece holds too
        const auto readPiece = [&](size_t i) {
            const char* const start = i == 0 ? _at : cuts[i - 1] + 1;
            FastFolderReader piece(QByteArrayView(start, cuts[i] - start), std::string());
            piece._piece.reserve((cuts[i] - start) / typicalRecordSize);
            try {
                if (piece.readMembers()) pieces[i] = std::move(piece._piece);
            } catch (...) { // no memory: the SAX reader answers (and fails) as before
            }
        };
        const auto countRepeated = [&](size_t i) {
            for (auto it = pieces[i]->keyBegin(); it != pieces[i]->keyEnd(); ++it) {
                if (std::any_of(pieces.begin(), pieces.begin() + qsizetype(i), [&](const auto& earlier) { return earlier->contains(*it); }))
                    ++repeated[i];
            }
        };
        onThreads(cuts.size(), readPiece);
        if (std::any_of(pieces.begin(), pieces.end(), [](const auto& piece) { return !piece; })) return false;
        onThreads(cuts.size(), countRepeated);
        for (size_t i = 0; i < pieces.size(); ++i) {
            records->count += pieces[i]->size() - repeated[i];
            records->pieces.push_back(std::move(*pieces[i]));
        }
        _at = cuts.back();
        return expect('}');
    }

    // Where the folder's object (from its first member) may be cut: at most one cut per
    // `minPiece` bytes and `maxPieces` pieces, each cut at a comma between two members, then the
    // object's closing brace. Strings and nesting are only followed here; the pieces are checked
    // when read. False when the object does not close.
    bool cutFolder(std::vector<const char*>& cuts) const {
        constexpr qsizetype minPiece = 64 * 1024;
        const qsizetype pieces = std::clamp<qsizetype>((_end - _at) / minPiece, 1, maxPieces);
        const qsizetype target = (_end - _at) / pieces;
        const char* next = _at + target;
        int depth = 1;
        for (const char* p = _at; p < _end; ++p) {
            switch (*p) {
            case '"':
                // To the closing quote: the next quote that no backslash escapes. Most of the
                // text is strings, so they are skipped a quote at a time.
                for (++p;; ++p) {
                    p = static_cast<const char*>(std::memchr(p, '"', size_t(_end - p)));
                    if (!p) return false;
                    const char* escapes = p;
                    while (escapes > _at && escapes[-1] == '\\') --escapes;
                    if ((p - escapes) % 2 == 0) break;
                }
                break;
            case '{':
            case '[': ++depth; break;
            case '}':
            case ']':
                if (--depth == 0) {
                    cuts.push_back(p);
                    return true;
                }
                break;
            case ',':
                if (depth == 1 && p >= next && qsizetype(cuts.size()) + 1 < pieces) {
                    cuts.push_back(p);
                    next = p + target;
                }
                break;
            default: break;
            }
        }
        return false;
    }

    // A piece of the folder's object: members separated by commas, filling the text exactly.
    bool readMembers() {
        skipSpace();
        for (;;) {
            QString name;
            if (!readText(name)) return false;
            skipSpace();
            if (!expect(':')) return false;
            skipSpace();
            if (peek('{')) {
                if (!readRecord(name)) return false;
            } else if (!skipValue(2)) {
                return false;
            }
            skipSpace();
            if (_at == _end) return true;
            if (!expect(',')) return false;
            skipSpace();
        }
    }

    // What a record may hold after its nine keys.
    struct RecordExtras {
        std::optional<qint64> size, modified, lengthMs;
        QString lengthFrom;
    };

    // One record; kept when it has the nine keys, each of its type (CachedRecord::isValid).
    bool readRecord(const QString& name) {
        ++_at;
        CachedRecord record;
        RecordExtras extras;
        unsigned seen = 0;
        bool isBad = false;
        Field expected = Field::title;
        skipSpace();
        if (!expect('}')) {
            for (;;) {
                std::string_view key;
                if (!readKey(key, _decodedKey)) return false;
                skipSpace();
                if (!expect(':')) return false;
                skipSpace();
                const Field field = fieldOf(key, expected);
                expected = nextField(field);
                if (isRequired(field)) seen |= 1u << unsigned(field);
                if (!readField(record, field, extras, isBad)) return false;
                skipSpace();
                if (expect(',')) {
                    skipSpace();
                    continue;
                }
                if (!expect('}')) return false;
                break;
            }
        }
        if (extras.size && extras.modified) record.stamp = FileStamp{*extras.size, *extras.modified};
        record.length = MeasuredLength::read(extras.lengthMs, extras.lengthFrom, record.duration);
        if (!isBad && seen == requiredFields) _piece.emplace(name, std::move(record));
        return true;
    }

    bool readField(CachedRecord& record, Field field, RecordExtras& extras, bool& isBad) {
        if (_at == _end) return false;
        const char c = *_at;
        const bool isTag = field < Field::duration;
        if (c == '"') {
            QString text;
            if (!readText(text, field != Field::title)) return false;
            if (field == Field::extension) record.extension = std::move(text);
            else if (field == Field::lengthFrom) extras.lengthFrom = std::move(text);
            else if (const auto tag = tagOf(field)) record.tags.set(*tag, std::move(text));
            else if (field == Field::duration || field == Field::hasPicture) isBad = true;
            return true;
        }
        if (c == 't' || c == 'f') {
            if (!readLiteral(c == 't' ? "true" : "false")) return false;
            if (field == Field::hasPicture) record.hasPicture = c == 't';
            else if (isTag || field == Field::duration || field == Field::extension) isBad = true;
            return true;
        }
        if (c == 'n') {
            if (!readLiteral("null")) return false;
            if (!isTag && isRequired(field)) isBad = true; // only the tags may be null
            return true;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            qint64 value = 0;
            if (!readInteger(value)) return false;
            if (field == Field::duration) {
                record.duration = value;
                if (value < 0 || value > maxDuration) isBad = true;
            } else if (field == Field::size) {
                if (value >= 0) extras.size = value;
            } else if (field == Field::modified) {
                extras.modified = value;
            } else if (field == Field::lengthMs) {
                extras.lengthMs = value;
            } else if (isRequired(field)) {
                isBad = true;
            }
            return true;
        }
        // A container: the wrong kind for any of the nine.
        if (isRequired(field)) isBad = true;
        return skipValue(3);
    }

    const char* _at;
    const char* _end;
    std::string _folder;
    std::string _decodedKey;
    std::unordered_map<std::string_view, QString> _texts; // by their bytes in the text
    FolderRecords _piece; // what readMembers read
};

// The JSON object held in `text`; none (logged) for anything else.
std::optional<Json> parseObject(const QByteArray& text, std::optional<std::string> skippedEntry = std::nullopt) {
    LinearDomBuilder builder(std::move(skippedEntry));
    const bool parsed = saxParseJson(text, builder);
    if (!parsed) {
        logger().warn(QStringLiteral("The cachedInfo file is damaged and reads as empty: ") + builder.error);
        return std::nullopt;
    }
    if (!builder.root.is_object()) {
        logger().warn(QStringLiteral("The cachedInfo file holds no object and reads as empty"));
        return std::nullopt;
    }
    return std::move(builder.root);
}
} // namespace

Json CacheConfig::_parseCachedInfo(const QByteArray& text, std::optional<std::string> replacedFolder) {
    if (text.isEmpty()) return Json::object();
    std::optional<Json> parsed = parseObject(text, std::move(replacedFolder));
    if (!parsed) return Json::object();
    Json clean = Json::object();
    Object& folders = clean.get_ref<Object&>();
    for (auto& [folder, records] : parsed->get_ref<Object&>()) {
        if (!records.is_object()) {
            logger().warn(QStringLiteral("Damaged cachedInfo entry left out: ") + QString::fromStdString(folder));
            continue;
        }
        Json kept = Json::object();
        Object& keptRecords = kept.get_ref<Object&>();
        keptRecords.reserve(records.size());
        int dropped = 0;
        for (auto& [name, record] : records.get_ref<Object&>()) {
            if (CachedRecord::isValid(record)) keptRecords.emplace_back(name, std::move(record));
            else ++dropped;
        }
        if (dropped > 0) {
            logger().warn(QStringLiteral("Damaged cachedInfo records left out: %1 of ").arg(dropped) +
                          QString::fromStdString(folder));
        }
        folders.emplace_back(folder, std::move(kept));
    }
    return clean;
}

Json CacheConfig::getCachedInfo() const { return parseCachedInfo(_getCachedInfoStr()); }

const CachedRecord* FolderRecordPieces::find(QStringView name, size_t hash) const {
    if (_tables.size() != pieces.size()) {
        const QString text = name.toString();
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            if (const auto at = piece->constFind(text); at != piece->constEnd()) return &*at;
        }
        return nullptr;
    }
    for (auto table = _tables.rbegin(); table != _tables.rend(); ++table) {
        const size_t mask = table->size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = (*table)[i];
            if (!slot.name) break;
            if (slot.hash == hash && *slot.name == name) return slot.record;
        }
    }
    return nullptr;
}

void FolderRecordPieces::index() {
    std::vector<std::vector<Slot>> tables(pieces.size());
    const auto build = [&](size_t i) {
        const FolderRecords& piece = pieces[i];
        size_t size = 16;
        while (size < size_t(piece.size()) * 2) size *= 2; // at most half full
        std::vector<Slot>& table = tables[i];
        table.resize(size);
        for (auto it = piece.constBegin(); it != piece.constEnd(); ++it) {
            const size_t hash = qHash(it.key());
            size_t at = hash & (size - 1);
            while (table[at].name) at = (at + 1) & (size - 1);
            table[at] = Slot{hash, &it.key(), &it.value()};
        }
    };
    onThreads(pieces.size(), build);
    _tables = std::move(tables);
}

std::optional<FolderRecords> CacheConfig::readFolderRecords(const QString& folder) const {
    std::optional<FolderRecordPieces> read = readFolderRecordPieces(folder);
    if (!read) return std::nullopt;
    if (read->pieces.empty()) return FolderRecords();
    FolderRecords records = std::move(read->pieces.front());
    for (auto piece = read->pieces.begin() + 1; piece != read->pieces.end(); ++piece) {
        for (auto it = piece->begin(); it != piece->end(); ++it) records.insert(it.key(), std::move(it.value()));
    }
    return records;
}

std::optional<FolderRecordPieces> CacheConfig::readFolderRecordPieces(const QString& folder) const {
    const QByteArray text = _getCachedInfoStr();
    if (text.isEmpty()) return std::nullopt;
    if (FastFolderReader fast(text, folder.toStdString()); fast.read()) {
        if (!fast.isEntryDamaged) {
            if (fast.records) fast.records->index();
            return std::move(fast.records);
        }
        logger().warn(QStringLiteral("Damaged cachedInfo entry left out: ") + folder);
        return std::nullopt;
    }
    FolderRecordsReader reader(folder.toStdString());
    if (!saxParseJson(text, reader)) {
        logger().warn(QStringLiteral("The cachedInfo file is damaged and reads as empty: ") + reader.error);
        return std::nullopt;
    }
    if (!reader.isTopLevelObject) {
        logger().warn(QStringLiteral("The cachedInfo file holds no object and reads as empty"));
        return std::nullopt;
    }
    if (reader.isEntryDamaged) {
        logger().warn(QStringLiteral("Damaged cachedInfo entry left out: ") + folder);
        return std::nullopt;
    }
    if (!reader.records) return std::nullopt;
    FolderRecordPieces whole;
    whole.count = reader.records->size();
    whole.pieces.push_back(std::move(*reader.records));
    whole.index();
    return whole;
}

