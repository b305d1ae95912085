// TextEncoder and TextDecoder for UTF-8, as the Encoding standard gives them: lone surrogates
// encode as U+FFFD, and each maximal bad byte sequence decodes to one U+FFFD (or fails when fatal).
// The bytes are read and written by the engine's native codec: a body of many MiB takes
// milliseconds, where a loop in script would take seconds.
(() => {
  "use strict";

  const codec = globalThis.velmora._utf8;

  const toBytes = (input) => {
    if (input === undefined || input === null) return new Uint8Array(0);
    if (input instanceof Uint8Array) return input;
    if (input instanceof ArrayBuffer) return new Uint8Array(input);
    if (ArrayBuffer.isView(input)) return new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
    throw new TypeError("TextDecoder.decode: the input must be an ArrayBuffer or a view of one");
  };

  class TextEncoder {
    get encoding() {
      return "utf-8";
    }

    encode(input = "") {
      return codec.encode(String(input));
    }

    // Encodes as much of `source` as fits whole into `destination`.
    encodeInto(source, destination) {
      if (!(destination instanceof Uint8Array)) throw new TypeError("encodeInto: the destination must be a Uint8Array");
      const [read, written] = codec.encodeInto(String(source), destination);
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
      // The start of a sequence cut at the end of the last streamed input, as the codec packs it.
      this._carried = 0;
      this._bomChecked = false;
    }

    decode(input, options = {}) {
      const bytes = toBytes(input);
      const stream = Boolean(options?.stream);
      let out;
      try {
        [out, this._carried] = codec.decode(bytes, this._carried, stream, this._fatal);
      } catch (error) {
        this._reset();
        throw error;
      }
      if (!this._bomChecked && out.length > 0) {
        this._bomChecked = true;
        if (!this._ignoreBOM && out.charCodeAt(0) === 0xfeff) out = out.slice(1);
      }
      if (!stream) this._bomChecked = false;
      return out;
    }
  }

  globalThis.velmora._defineClass("TextEncoder", TextEncoder);
  globalThis.velmora._defineClass("TextDecoder", TextDecoder);
})();
