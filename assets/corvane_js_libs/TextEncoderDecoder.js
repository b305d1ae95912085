// TextEncoder and TextDecoder for UTF-8, as the Encoding standard gives them: lone surrogates
// encode as U+FFFD, and each maximal bad byte sequence decodes to one U+FFFD (or fails when fatal).
(() => {
  "use strict";

  const replacement = 0xfffd;

  const toBytes = (input) => {
    if (input === undefined || input === null) return new Uint8Array(0);
    if (input instanceof Uint8Array) return input;
    if (input instanceof ArrayBuffer) return new Uint8Array(input);
    if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
    throw new TypeError("TextDecoder.decode: the input must be an ArrayBuffer or a view of one");
  };

  // Writes the UTF-8 bytes of the code point into `out` at `at`; gives the count written.
  const putCodePoint = (out, at, cp) => {
    if (cp < 0x80) {
      out[at] = cp;
      return 1;
    }
    if (cp < 0x800) {
      out[at] = 0xc0 | (cp >> 6);
      out[at + 1] = 0x80 | (cp & 0x3f);
      return 2;
    }
    if (cp < 0x10000) {
      out[at] = 0xe0 | (cp >> 12);
      out[at + 1] = 0x80 | ((cp >> 6) & 0x3f);
      out[at + 2] = 0x80 | (cp & 0x3f);
      return 3;
    }
    out[at] = 0xf0 | (cp >> 18);
    out[at + 1] = 0x80 | ((cp >> 12) & 0x3f);
    out[at + 2] = 0x80 | ((cp >> 6) & 0x3f);
    out[at + 3] = 0x80 | (cp & 0x3f);
    return 4;
  };

  const byteLength = (cp) => (cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4);

  // The code point at `i` of `text` (a lone surrogate gives U+FFFD) and the code units it took.
  const codePointAt = (text, i) => {
    const unit = text.charCodeAt(i);
    if (unit < 0xd800 || unit > 0xdfff) return [unit, 1];
    if (unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) return [0x10000 + ((unit - 0xd800) << 10) + (next - 0xdc00), 2];
    }
    return [replacement, 1];
  };

  class TextEncoder {
    get encoding() {
      return "utf-8";
    }

    encode(input = "") {
      const text = String(input);
      const out = new Uint8Array(text.length * 3);
      let written = 0;
      for (let i = 0; i < text.length; ) {
        const [cp, units] = codePointAt(text, i);
        written += putCodePoint(out, written, cp);
        i += units;
      }
      return out.slice(0, written);
    }

    // Encodes as much of `source` as fits whole into `destination`.
    encodeInto(source, destination) {
      if (!(destination instanceof Uint8Array)) throw new TypeError("encodeInto: the destination must be a Uint8Array");
      const text = String(source);
      let read = 0;
      let written = 0;
      while (read < text.length) {
        const [cp, units] = codePointAt(text, read);
        if (written + byteLength(cp) > destination.length) break;
        written += putCodePoint(destination, written, cp);
        read += units;
      }
      return { read, written };
    }
  }

  const labels = new Set(["unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"]);

  class TextDecoder {
    constructor(label = "utf-8", options = {}) {
      const name = String(label).trim().toLowerCase();
      if (!labels.has(name)) throw new RangeError(`TextDecoder: the encoding "${label}" is not supported`);
      this._fatal = Boolean(options?.fatal);
      this._ignoreBOM = Boolean(options?.ignoreBOM);
      this._reset();
    }

    get encoding() {
      return "utf-8";
    }

    get fatal() {
      return this._fatal;
    }

    get ignoreBOM() {
      return this._ignoreBOM;
    }

    _reset() {
      this._codePoint = 0;
      this._needed = 0;
      this._seen = 0;
      this._lower = 0x80;
      this._upper = 0xbf;
      this._bomChecked = false;
    }

    decode(input, options = {}) {
      const bytes = toBytes(input);
      const stream = Boolean(options?.stream);
      const units = [];
      let out = "";
      const flush = () => {
        out += String.fromCharCode.apply(null, units);
        units.length = 0;
      };
      const emit = (cp) => {
        if (cp > 0xffff) {
          cp -= 0x10000;
          units.push(0xd800 + (cp >> 10), 0xdc00 + (cp & 0x3ff));
        } else {
          units.push(cp);
        }
        if (units.length >= 0x4000) flush();
      };
      const bad = () => {
        if (this._fatal) {
          this._reset();
          throw new TypeError("TextDecoder: the data is not valid UTF-8");
        }
        emit(replacement);
      };
      for (let i = 0; i < bytes.length; ) {
        const byte = bytes[i];
        if (this._needed === 0) {
          i += 1;
          if (byte <= 0x7f) {
            emit(byte);
          } else if (byte >= 0xc2 && byte <= 0xdf) {
            this._needed = 1;
            this._codePoint = byte & 0x1f;
          } else if (byte >= 0xe0 && byte <= 0xef) {
            if (byte === 0xe0) this._lower = 0xa0;
            if (byte === 0xed) this._upper = 0x9f;
            this._needed = 2;
            this._codePoint = byte & 0xf;
          } else if (byte >= 0xf0 && byte <= 0xf4) {
            if (byte === 0xf0) this._lower = 0x90;
            if (byte === 0xf4) this._upper = 0x8f;
            this._needed = 3;
            this._codePoint = byte & 0x7;
          } else {
            bad();
          }
          continue;
        }
        if (byte < this._lower || byte > this._upper) {
          // The byte is not consumed: it starts afresh after the replacement.
          this._codePoint = 0;
          this._needed = 0;
          this._seen = 0;
          this._lower = 0x80;
          this._upper = 0xbf;
          bad();
          continue;
        }
        i += 1;
        this._lower = 0x80;
        this._upper = 0xbf;
        this._codePoint = (this._codePoint << 6) | (byte & 0x3f);
        this._seen += 1;
        if (this._seen === this._needed) {
          const cp = this._codePoint;
          this._codePoint = 0;
          this._needed = 0;
          this._seen = 0;
          emit(cp);
        }
      }
      if (!stream) {
        const unfinished = this._needed !== 0;
        const bomChecked = this._bomChecked;
        this._reset();
        this._bomChecked = bomChecked;
        if (unfinished) bad();
      }
      flush();
      if (!this._bomChecked && out.length > 0) {
        this._bomChecked = true;
        if (!this._ignoreBOM && out.charCodeAt(0) === 0xfeff) out = out.slice(1);
      }
      if (!stream) this._bomChecked = false;
      return out;
    }
  }

  globalThis.TextEncoder = TextEncoder;
  globalThis.TextDecoder = TextDecoder;
})();
