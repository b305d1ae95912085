// FormData for text fields, and its multipart/form-data form as a request body.
(() => {
  "use strict";

  const toUSV = (value) => String(value).replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");

  // As browsers write them: quotes and line breaks in a field name are escaped, and every line
  // break of a value becomes CRLF.
  const escapeName = (name) => name.replace(/\n/g, "%0A").replace(/\r/g, "%0D").replace(/"/g, "%22");
  const normalizeLineBreaks = (value) => value.replace(/\r\n|\r|\n/g, "\r\n");

  class FormData {
    constructor(form) {
      if (form !== undefined) throw new TypeError("FormData: there are no HTML forms here");
      Object.defineProperty(this, "_entries", { value: [], writable: true });
    }

    append(name, value) {
      if (arguments.length < 2) throw new TypeError("FormData.append: 2 arguments required");
      this._entries.push([toUSV(name), toUSV(value)]);
    }

    delete(name) {
      const key = toUSV(name);
      this._entries = this._entries.filter((entry) => entry[0] !== key);
    }

    get(name) {
      const key = toUSV(name);
      const found = this._entries.find((entry) => entry[0] === key);
      return found ? found[1] : null;
    }

    getAll(name) {
      const key = toUSV(name);
      return this._entries.filter((entry) => entry[0] === key).map((entry) => entry[1]);
    }

    has(name) {
      const key = toUSV(name);
      return this._entries.some((entry) => entry[0] === key);
    }

    set(name, value) {
      if (arguments.length < 2) throw new TypeError("FormData.set: 2 arguments required");
      const key = toUSV(name);
      const index = this._entries.findIndex((entry) => entry[0] === key);
      if (index < 0) {
        this._entries.push([key, toUSV(value)]);
        return;
      }
      this._entries[index] = [key, toUSV(value)];
      this._entries = this._entries.filter((entry, i) => i <= index || entry[0] !== key);
    }

    *entries() {
      for (let i = 0; i < this._entries.length; i++) yield [this._entries[i][0], this._entries[i][1]];
    }

    *keys() {
      for (const [name] of this.entries()) yield name;
    }

    *values() {
      for (const [, value] of this.entries()) yield value;
    }

    forEach(callback, thisArg) {
      for (const [name, value] of this.entries()) callback.call(thisArg, value, name, this);
    }

    [Symbol.iterator]() {
      return this.entries();
    }

    // The body text and its Content-Type.
    _toMultipart() {
      let boundary = "----CorvaneFormBoundary";
      for (let i = 0; i < 16; i++) boundary += "0123456789abcdefghijklmnopqrstuvwxyz"[Math.floor(Math.random() * 36)];
      let body = "";
      for (const [name, value] of this._entries) {
        body += `--${boundary}\r\nContent-Disposition: form-data; name="${escapeName(normalizeLineBreaks(name))}"\r\n\r\n`;
        body += `${normalizeLineBreaks(value)}\r\n`;
      }
      body += `--${boundary}--\r\n`;
      return { body, contentType: `multipart/form-data; boundary=${boundary}` };
    }

    get [Symbol.toStringTag]() {
      return "FormData";
    }
  }

  globalThis.velmora._defineClass("FormData", FormData);
})();
