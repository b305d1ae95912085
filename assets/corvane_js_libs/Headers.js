// Headers as the Fetch standard gives them: names are case-insensitive and kept in lower case,
// values of one name are joined by ", " (Set-Cookie values are also kept one by one).
// `map` (lower-cased name to joined value) is the form in which the host reads a request's headers.
(() => {
  "use strict";

  const token = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
  const badValue = /[\u0000\n\r]|[^\u0000-\u00FF]/;

  const checkedName = (name) => {
    const text = String(name);
    if (!token.test(text)) throw new TypeError(`Headers: "${text}" is not a valid header name`);
    return text.toLowerCase();
  };

  // Leading and trailing HTTP white space goes; a value with NUL, CR, LF or a character beyond
  // one byte is refused.
  const checkedValue = (value) => {
    const text = String(value).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, "");
    if (badValue.test(text)) throw new TypeError(`Headers: "${text}" is not a valid header value`);
    return text;
  };

  class Headers {
    constructor(init) {
      Object.defineProperty(this, "map", { value: Object.create(null), enumerable: true });
      Object.defineProperty(this, "_cookies", { value: [], writable: true });
      // Counts the changes made through the methods: an iteration sorts the list again only then.
      Object.defineProperty(this, "_version", { value: 0, writable: true });
      if (init === undefined || init === null) return;
      if (init instanceof Headers) {
        for (const [name, value] of init._pairs()) this.append(name, value);
      } else if (typeof init === "object" && typeof init[Symbol.iterator] === "function") {
        for (const pair of init) {
          const entry = [...pair];
          if (entry.length !== 2) throw new TypeError("Headers: each pair must hold a name and a value");
          this.append(entry[0], entry[1]);
        }
      } else if (typeof init === "object") {
        for (const name of Object.keys(init)) this.append(name, init[name]);
      } else {
        throw new TypeError("Headers: the init must be an object or a list of pairs");
      }
    }

    append(name, value) {
      const key = checkedName(name);
      const text = checkedValue(value);
      if (key === "set-cookie") this._cookies.push(text);
      this.map[key] = key in this.map ? `${this.map[key]}, ${text}` : text;
      ++this._version;
    }

    set(name, value) {
      const key = checkedName(name);
      const text = checkedValue(value);
      if (key === "set-cookie") this._cookies = [text];
      this.map[key] = text;
      ++this._version;
    }

    delete(name) {
      const key = checkedName(name);
      if (key === "set-cookie") this._cookies = [];
      delete this.map[key];
      ++this._version;
    }

    get(name) {
      const key = checkedName(name);
      return key in this.map ? this.map[key] : null;
    }

    has(name) {
      return checkedName(name) in this.map;
    }

    getSetCookie() {
      return [...this._cookies];
    }

    // The sorted and combined list: every name once, in order of the names; Set-Cookie once per
    // cookie.
    _pairs() {
      const pairs = [];
      for (const name of Object.keys(this.map).sort()) {
        if (name === "set-cookie" && this._cookies.length > 0) {
          for (const cookie of this._cookies) pairs.push([name, cookie]);
        } else {
          pairs.push([name, this.map[name]]);
        }
      }
      return pairs;
    }

    // Iteration reads the list as it is at every step and goes on from its position: a header
    // deleted or added meanwhile is left out or met as the list now holds it. The list is sorted
    // once, and again only after a change.
    *_live(pick) {
      let pairs = this._pairs();
      let version = this._version;
      for (let i = 0; ; ++i) {
        if (version !== this._version) {
          pairs = this._pairs();
          version = this._version;
        }
        if (i >= pairs.length) return;
        yield pick(pairs[i]);
      }
    }

    entries() {
      return this._live((pair) => pair);
    }

    keys() {
      return this._live((pair) => pair[0]);
    }

    values() {
      return this._live((pair) => pair[1]);
    }

    forEach(callback, thisArg) {
      for (const [name, value] of this.entries()) callback.call(thisArg, value, name, this);
    }

    [Symbol.iterator]() {
      return this.entries();
    }

    toJSON() {
      return { map: { ...this.map } };
    }

    get [Symbol.toStringTag]() {
      return "Headers";
    }
  }

  globalThis.velmora._defineClass("Headers", Headers);
})();
