// URL and URLSearchParams after the WHATWG URL standard: its parser state machine (relative
// references, special schemes, IPv4 and IPv6 hosts, percent-encoding) and the setters built on it.
// International domain names become ASCII through the bundled punycode package.
(() => {
  "use strict";

  const { TextDecoder } = globalThis.velmora._classes;

  const punycode = (() => {
    const module = { exports: {} };
    // @bundle punycode/punycode.js
    return module.exports;
  })();

  const failure = null;
  const specialPorts = { ftp: 21, file: null, http: 80, https: 443, ws: 80, wss: 443 };
  const isSpecialScheme = (scheme) => Object.prototype.hasOwnProperty.call(specialPorts, scheme);
  const isSpecial = (url) => isSpecialScheme(url.scheme);
  const defaultPort = (scheme) => (isSpecialScheme(scheme) ? specialPorts[scheme] : null);

  const isAlpha = (c) => c !== undefined && /^[A-Za-z]$/.test(c);
  const isDigit = (c) => c !== undefined && c >= "0" && c <= "9";
  const isHex = (c) => c !== undefined && /^[0-9A-Fa-f]$/.test(c);

  // Script text may hold lone surrogates; the standard works on scalar values.
  const toUSV = (value) => String(value).replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, "\uFFFD");

  const utf8Bytes = (c) => {
    const cp = c.codePointAt(0);
    if (cp < 0x80) return [cp];
    if (cp < 0x800) return [0xc0 | (cp >> 6), 0x80 | (cp & 0x3f)];
    if (cp < 0x10000) return [0xe0 | (cp >> 12), 0x80 | ((cp >> 6) & 0x3f), 0x80 | (cp & 0x3f)];
    return [0xf0 | (cp >> 18), 0x80 | ((cp >> 12) & 0x3f), 0x80 | ((cp >> 6) & 0x3f), 0x80 | (cp & 0x3f)];
  };

  const hex = (byte) => `%${byte < 16 ? "0" : ""}${byte.toString(16).toUpperCase()}`;

  // The percent-encode sets, each a test of a code point.
  const c0Control = (cp) => cp < 0x20 || cp > 0x7e;
  const fragmentSet = (cp) => c0Control(cp) || cp === 0x20 || cp === 0x22 || cp === 0x3c || cp === 0x3e || cp === 0x60;
  const querySet = (cp) => c0Control(cp) || cp === 0x20 || cp === 0x22 || cp === 0x23 || cp === 0x3c || cp === 0x3e;
  const specialQuerySet = (cp) => querySet(cp) || cp === 0x27;
  const pathSet = (cp) => querySet(cp) || cp === 0x3f || cp === 0x5e || cp === 0x60 || cp === 0x7b || cp === 0x7d;
  const userinfoSet = (cp) =>
    pathSet(cp) || cp === 0x2f || cp === 0x3a || cp === 0x3b || cp === 0x3d || cp === 0x40 || (cp >= 0x5b && cp <= 0x5d) || cp === 0x7c;
  const componentSet = (cp) => userinfoSet(cp) || (cp >= 0x24 && cp <= 0x26) || cp === 0x2b || cp === 0x2c;
  const formSet = (cp) => componentSet(cp) || cp === 0x21 || (cp >= 0x27 && cp <= 0x29) || cp === 0x7e;

  const encodeCodePoint = (c, set) => (set(c.codePointAt(0)) ? utf8Bytes(c).map(hex).join("") : c);

  const percentEncode = (text, set, spaceAsPlus = false) => {
    let out = "";
    for (const c of text) out += spaceAsPlus && c === " " ? "+" : encodeCodePoint(c, set);
    return out;
  };

  // "Without BOM": a leading U+FEFF is kept.
  const decodeUtf8 = (bytes) => new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);

  const encodeUtf8 = (text) => {
    const bytes = [];
    for (const c of text) bytes.push(...utf8Bytes(c));
    return bytes;
  };

  // Percent-decoding works on the text's UTF-8 bytes; a "%" not followed by two hex digits stays.
  const percentDecodeBytes = (text) => {
    const bytes = encodeUtf8(text);
    const out = [];
    const isHexByte = (b) => (b >= 0x30 && b <= 0x39) || (b >= 0x41 && b <= 0x46) || (b >= 0x61 && b <= 0x66);
    for (let i = 0; i < bytes.length; i++) {
      if (bytes[i] === 0x25 && i + 2 < bytes.length && isHexByte(bytes[i + 1]) && isHexByte(bytes[i + 2])) {
        out.push(parseInt(String.fromCharCode(bytes[i + 1], bytes[i + 2]), 16));
        i += 2;
      } else {
        out.push(bytes[i]);
      }
    }
    return new Uint8Array(out);
  };

  const percentDecode = (text) => (text.includes("%") ? decodeUtf8(percentDecodeBytes(text)) : text);

  // --- hosts ---

  const forbiddenHost = /[\u0000\u0009\u000A\u000D\u0020#/:<>?@[\\\]^|]/;
  const forbiddenDomain = /[\u0000-\u001F\u0020#%/:<>?@[\\\]^|\u007F]/;

  const parseIPv4Number = (text) => {
    if (text === "") return failure;
    let radix = 10;
    if (/^0[xX]/.test(text)) {
      text = text.slice(2);
      radix = 16;
    } else if (text.length > 1 && text[0] === "0") {
      text = text.slice(1);
      radix = 8;
    }
    if (text === "") return 0;
    const valid = radix === 16 ? /^[0-9A-Fa-f]+$/ : radix === 8 ? /^[0-7]+$/ : /^[0-9]+$/;
    if (!valid.test(text)) return failure;
    return parseInt(text, radix);
  };

  const endsInANumber = (text) => {
    const parts = text.split(".");
    if (parts[parts.length - 1] === "") {
      if (parts.length === 1) return false;
      parts.pop();
    }
    const last = parts[parts.length - 1];
    if (last !== "" && /^[0-9]+$/.test(last)) return true;
    return /^0[xX][0-9A-Fa-f]*$/.test(last);
  };

  const parseIPv4 = (text) => {
    const parts = text.split(".");
    if (parts[parts.length - 1] === "" && parts.length > 1) parts.pop();
    if (parts.length > 4) return failure;
    const numbers = [];
    for (const part of parts) {
      const number = parseIPv4Number(part);
      if (number === failure) return failure;
      numbers.push(number);
    }
    if (numbers.slice(0, -1).some((n) => n > 255)) return failure;
    if (numbers[numbers.length - 1] >= 256 ** (5 - numbers.length)) return failure;
    let address = numbers[numbers.length - 1];
    numbers.slice(0, -1).forEach((n, i) => {
      address += n * 256 ** (3 - i);
    });
    const bytes = [];
    for (let i = 0; i < 4; i++) {
      bytes.unshift(address % 256);
      address = Math.floor(address / 256);
    }
    return bytes.join(".");
  };

  const parseIPv6 = (text) => {
    const address = [0, 0, 0, 0, 0, 0, 0, 0];
    let pieceIndex = 0;
    let compress = null;
    let pointer = 0;
    const cps = Array.from(text);
    const c = () => cps[pointer];
    if (c() === ":") {
      if (cps[pointer + 1] !== ":") return failure;
      pointer += 2;
      pieceIndex += 1;
      compress = pieceIndex;
    }
    while (c() !== undefined) {
      if (pieceIndex === 8) return failure;
      if (c() === ":") {
        if (compress !== null) return failure;
        pointer += 1;
        pieceIndex += 1;
        compress = pieceIndex;
        continue;
      }
      let value = 0;
      let length = 0;
      while (length < 4 && isHex(c())) {
        value = value * 16 + parseInt(c(), 16);
        pointer += 1;
        length += 1;
      }
      if (c() === ".") {
        if (length === 0) return failure;
        pointer -= length;
        if (pieceIndex > 6) return failure;
        let numbersSeen = 0;
        while (c() !== undefined) {
          let piece = null;
          if (numbersSeen > 0) {
            if (c() === "." && numbersSeen < 4) pointer += 1;
            else return failure;
          }
          if (!isDigit(c())) return failure;
          while (isDigit(c())) {
            const number = parseInt(c(), 10);
            if (piece === null) piece = number;
            else if (piece === 0) return failure;
            else piece = piece * 10 + number;
            if (piece > 255) return failure;
            pointer += 1;
          }
          address[pieceIndex] = address[pieceIndex] * 0x100 + piece;
          numbersSeen += 1;
          if (numbersSeen === 2 || numbersSeen === 4) pieceIndex += 1;
        }
        if (numbersSeen !== 4) return failure;
        break;
      } else if (c() === ":") {
        pointer += 1;
        if (c() === undefined) return failure;
      } else if (c() !== undefined) {
        return failure;
      }
      address[pieceIndex] = value;
      pieceIndex += 1;
    }
    if (compress !== null) {
      let swaps = pieceIndex - compress;
      pieceIndex = 7;
      while (pieceIndex !== 0 && swaps > 0) {
        const other = compress + swaps - 1;
        [address[pieceIndex], address[other]] = [address[other], address[pieceIndex]];
        pieceIndex -= 1;
        swaps -= 1;
      }
    } else if (pieceIndex !== 8) {
      return failure;
    }
    return address;
  };

  const serializeIPv6 = (address) => {
    let compress = null;
    let longest = 1;
    for (let i = 0; i < 8; ) {
      if (address[i] !== 0) {
        i += 1;
        continue;
      }
      let end = i;
      while (end < 8 && address[end] === 0) end += 1;
      if (end - i > longest) {
        compress = i;
        longest = end - i;
      }
      i = end;
    }
    let out = "";
    let skipping = false;
    for (let i = 0; i < 8; i++) {
      if (skipping && address[i] === 0) continue;
      skipping = false;
      if (compress === i) {
        out += i === 0 ? "::" : ":";
        skipping = true;
        continue;
      }
      out += address[i].toString(16);
      if (i !== 7) out += ":";
    }
    return `[${out}]`;
  };

  // Close to the standard's domain-to-ASCII: compatibility mapping and lower case, then punycode
  // for labels that are not ASCII.
  const domainToASCII = (domain) => {
    let mapped = domain;
    if (/[^\u0000-\u007F]/.test(mapped)) {
      mapped = mapped.replace(/[\u00AD\u200B\u2060\uFEFF]/g, "").normalize("NFKC").toLowerCase().normalize("NFC");
      try {
        mapped = punycode.toASCII(mapped);
      } catch (_) {
        return failure;
      }
    } else {
      mapped = mapped.toLowerCase();
    }
    return mapped === "" ? failure : mapped;
  };

  const parseHost = (input, isOpaque) => {
    if (input.startsWith("[")) {
      if (!input.endsWith("]")) return failure;
      const address = parseIPv6(input.slice(1, -1));
      return address === failure ? failure : serializeIPv6(address);
    }
    if (isOpaque) {
      if (forbiddenHost.test(input)) return failure;
      return percentEncode(input, c0Control);
    }
    const ascii = domainToASCII(percentDecode(input));
    if (ascii === failure || forbiddenDomain.test(ascii)) return failure;
    if (endsInANumber(ascii)) return parseIPv4(ascii);
    return ascii;
  };

  // --- paths ---

  const isDriveLetter = (text) => text.length === 2 && isAlpha(text[0]) && (text[1] === ":" || text[1] === "|");
  const isNormalizedDriveLetter = (text) => isDriveLetter(text) && text[1] === ":";
  const startsWithDriveLetter = (cps, from) =>
    cps.length - from >= 2 &&
    isDriveLetter(cps[from] + cps[from + 1]) &&
    (cps.length - from === 2 || ["/", "\\", "?", "#"].includes(cps[from + 2]));
  const isSingleDot = (s) => s === "." || s.toLowerCase() === "%2e";
  const isDoubleDot = (s) => ["..", ".%2e", "%2e.", "%2e%2e"].includes(s.toLowerCase());

  const hasOpaquePath = (url) => typeof url.path === "string";

  const shortenPath = (url) => {
    if (url.scheme === "file" && url.path.length === 1 && isNormalizedDriveLetter(url.path[0])) return;
    url.path.pop();
  };

  const includesCredentials = (url) => url.username !== "" || url.password !== "";
  const cannotHaveCredentialsOrPort = (url) => url.host === null || url.host === "" || url.scheme === "file";

  const newRecord = () => ({
    scheme: "",
    username: "",
    password: "",
    host: null,
    port: null,
    path: [],
    query: null,
    fragment: null,
  });

  const copyRecord = (url) => ({ ...url, path: hasOpaquePath(url) ? url.path : [...url.path] });

  // --- the parser ---

  // Gives the URL record, or null for a failure. With `url` and `override`, changes that record
  // in place, as the setters do (a failure then leaves it as far as it got, as the standard does).
  const basicParse = (text, base = null, url = null, override = null) => {
    if (!url) {
      url = newRecord();
      text = text.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, "");
    }
    text = text.replace(/[\t\n\r]/g, "");
    const cps = Array.from(text);
    let state = override ?? "schemeStart";
    let buffer = "";
    let atSignSeen = false;
    let insideBrackets = false;
    let passwordTokenSeen = false;
    const remainingStartsWith = (pointer, s) => cps.slice(pointer + 1, pointer + 1 + s.length).join("") === s;

    for (let pointer = 0; ; pointer++) {
      const c = cps[pointer];
      const special = isSpecial(url);
      const ends = c === undefined || c === "/" || c === "?" || c === "#" || (special && c === "\\");
      switch (state) {
        case "schemeStart":
          if (isAlpha(c)) {
            buffer += c.toLowerCase();
            state = "scheme";
          } else if (!override) {
            state = "noScheme";
            pointer -= 1;
          } else {
            return failure;
          }
          break;

        case "scheme":
          if (c !== undefined && /^[A-Za-z0-9+\-.]$/.test(c)) {
            buffer += c.toLowerCase();
          } else if (c === ":") {
            if (override) {
              if (isSpecial(url) !== isSpecialScheme(buffer)) return url;
              if ((includesCredentials(url) || url.port !== null) && buffer === "file") return url;
              if (url.scheme === "file" && url.host === "") return url;
            }
            url.scheme = buffer;
            if (override) {
              if (url.port === defaultPort(url.scheme)) url.port = null;
              return url;
            }
            buffer = "";
            if (url.scheme === "file") {
              state = "file";
            } else if (isSpecial(url) && base && base.scheme === url.scheme) {
              state = "specialRelativeOrAuthority";
            } else if (isSpecial(url)) {
              state = "specialAuthoritySlashes";
            } else if (cps[pointer + 1] === "/") {
              state = "pathOrAuthority";
              pointer += 1;
            } else {
              url.path = "";
              state = "opaquePath";
            }
          } else if (!override) {
            buffer = "";
            state = "noScheme";
            pointer = -1;
          } else {
            return failure;
          }
          break;

        case "noScheme":
          if (!base || (hasOpaquePath(base) && c !== "#")) return failure;
          if (hasOpaquePath(base) && c === "#") {
            url.scheme = base.scheme;
            url.path = base.path;
            url.query = base.query;
            url.fragment = "";
            state = "fragment";
          } else if (base.scheme !== "file") {
            state = "relative";
            pointer -= 1;
          } else {
            state = "file";
            pointer -= 1;
          }
          break;

        case "specialRelativeOrAuthority":
          if (c === "/" && cps[pointer + 1] === "/") {
            state = "specialAuthorityIgnoreSlashes";
            pointer += 1;
          } else {
            state = "relative";
            pointer -= 1;
          }
          break;

        case "pathOrAuthority":
          if (c === "/") {
            state = "authority";
          } else {
            state = "path";
            pointer -= 1;
          }
          break;

        case "relative":
          url.scheme = base.scheme;
          if (c === "/" || (isSpecial(url) && c === "\\")) {
            state = "relativeSlash";
          } else {
            url.username = base.username;
            url.password = base.password;
            url.host = base.host;
            url.port = base.port;
            url.path = [...base.path];
            url.query = base.query;
            if (c === "?") {
              url.query = "";
              state = "query";
            } else if (c === "#") {
              url.fragment = "";
              state = "fragment";
            } else if (c !== undefined) {
              url.query = null;
              shortenPath(url);
              state = "path";
              pointer -= 1;
            }
          }
          break;

        case "relativeSlash":
          if (special && (c === "/" || c === "\\")) {
            state = "specialAuthorityIgnoreSlashes";
          } else if (c === "/") {
            state = "authority";
          } else {
            url.username = base.username;
            url.password = base.password;
            url.host = base.host;
            url.port = base.port;
            state = "path";
            pointer -= 1;
          }
          break;

        case "specialAuthoritySlashes":
          state = "specialAuthorityIgnoreSlashes";
          if (c === "/" && cps[pointer + 1] === "/") pointer += 1;
          else pointer -= 1;
          break;

        case "specialAuthorityIgnoreSlashes":
          if (c !== "/" && c !== "\\") {
            state = "authority";
            pointer -= 1;
          }
          break;

        case "authority":
          if (c === "@") {
            if (atSignSeen) buffer = `%40${buffer}`;
            atSignSeen = true;
            for (const b of buffer) {
              if (b === ":" && !passwordTokenSeen) {
                passwordTokenSeen = true;
                continue;
              }
              const encoded = encodeCodePoint(b, userinfoSet);
              if (passwordTokenSeen) url.password += encoded;
              else url.username += encoded;
            }
            buffer = "";
          } else if (ends) {
            if (atSignSeen && buffer === "") return failure;
            pointer -= Array.from(buffer).length + 1;
            buffer = "";
            state = "host";
          } else {
            buffer += c;
          }
          break;

        case "host":
        case "hostname":
          if (override && url.scheme === "file") {
            pointer -= 1;
            state = "fileHost";
          } else if (c === ":" && !insideBrackets) {
            if (buffer === "") return failure;
            if (override === "hostname") return failure;
            const host = parseHost(buffer, !special);
            if (host === failure) return failure;
            url.host = host;
            buffer = "";
            state = "port";
          } else if (ends) {
            pointer -= 1;
            if (special && buffer === "") return failure;
            if (override && buffer === "" && (includesCredentials(url) || url.port !== null)) return failure;
            const host = parseHost(buffer, !special);
            if (host === failure) return failure;
            url.host = host;
            buffer = "";
            state = "pathStart";
            if (override) return url;
          } else {
            if (c === "[") insideBrackets = true;
            if (c === "]") insideBrackets = false;
            buffer += c;
          }
          break;

        case "port":
          if (isDigit(c)) {
            buffer += c;
          } else if (ends || override) {
            if (buffer !== "") {
              const port = parseInt(buffer, 10);
              if (port > 65535) return failure;
              url.port = port === defaultPort(url.scheme) ? null : port;
              buffer = "";
            }
            if (override) return url;
            state = "pathStart";
            pointer -= 1;
          } else {
            return failure;
          }
          break;

        case "file":
          url.scheme = "file";
          url.host = "";
          if (c === "/" || c === "\\") {
            state = "fileSlash";
          } else if (base && base.scheme === "file") {
            url.host = base.host;
            url.path = [...base.path];
            url.query = base.query;
            if (c === "?") {
              url.query = "";
              state = "query";
            } else if (c === "#") {
              url.fragment = "";
              state = "fragment";
            } else if (c !== undefined) {
              url.query = null;
              if (!startsWithDriveLetter(cps, pointer)) shortenPath(url);
              else url.path = [];
              state = "path";
              pointer -= 1;
            }
          } else {
            state = "path";
            pointer -= 1;
          }
          break;

        case "fileSlash":
          if (c === "/" || c === "\\") {
            state = "fileHost";
          } else {
            if (base && base.scheme === "file") {
              url.host = base.host;
              if (!startsWithDriveLetter(cps, pointer) && base.path.length > 0 && isNormalizedDriveLetter(base.path[0]))
                url.path.push(base.path[0]);
            }
            state = "path";
            pointer -= 1;
          }
          break;

        case "fileHost":
          if (c === undefined || c === "/" || c === "\\" || c === "?" || c === "#") {
            pointer -= 1;
            if (!override && isDriveLetter(buffer)) {
              state = "path";  // the drive letter stays in the buffer and starts the path
            } else if (buffer === "") {
              url.host = "";
              if (override) return url;
              state = "pathStart";
            } else {
              let host = parseHost(buffer, !special);
              if (host === failure) return failure;
              if (host === "localhost") host = "";
              url.host = host;
              if (override) return url;
              buffer = "";
              state = "pathStart";
            }
          } else {
            buffer += c;
          }
          break;

        case "pathStart":
          if (special) {
            state = "path";
            if (c !== "/" && c !== "\\") pointer -= 1;
          } else if (!override && c === "?") {
            url.query = "";
            state = "query";
          } else if (!override && c === "#") {
            url.fragment = "";
            state = "fragment";
          } else if (c !== undefined) {
            state = "path";
            if (c !== "/") pointer -= 1;
          } else if (override && url.host === null) {
            url.path.push("");
          }
          break;

        case "path": {
          const slash = c === "/" || (special && c === "\\");
          if (c === undefined || slash || (!override && (c === "?" || c === "#"))) {
            if (isDoubleDot(buffer)) {
              shortenPath(url);
              if (!slash) url.path.push("");
            } else if (isSingleDot(buffer) && !slash) {
              url.path.push("");
            } else if (!isSingleDot(buffer)) {
              if (url.scheme === "file" && url.path.length === 0 && isDriveLetter(buffer)) buffer = `${buffer[0]}:`;
              url.path.push(buffer);
            }
            buffer = "";
            if (c === "?") {
              url.query = "";
              state = "query";
            }
            if (c === "#") {
              url.fragment = "";
              state = "fragment";
            }
          } else {
            buffer += encodeCodePoint(c, pathSet);
          }
          break;
        }

        case "opaquePath":
          if (c === "?") {
            url.query = "";
            state = "query";
          } else if (c === "#") {
            url.fragment = "";
            state = "fragment";
          } else if (c !== undefined) {
            url.path += encodeCodePoint(c, c0Control);
          }
          break;

        case "query":
          if ((!override && c === "#") || c === undefined) {
            url.query += percentEncode(buffer, special ? specialQuerySet : querySet);
            buffer = "";
            if (c === "#") {
              url.fragment = "";
              state = "fragment";
            }
          } else {
            buffer += c;
          }
          break;

        case "fragment":
          if (c !== undefined) url.fragment += encodeCodePoint(c, fragmentSet);
          break;

        default:
          throw new Error(`URL parser: unknown state ${state}`);
      }
      if (pointer >= cps.length) break;
    }
    return url;
  };

  const serializePath = (url) => (hasOpaquePath(url) ? url.path : url.path.map((segment) => `/${segment}`).join(""));

  const serializeURL = (url, excludeFragment = false) => {
    let out = `${url.scheme}:`;
    if (url.host !== null) {
      out += "//";
      if (includesCredentials(url)) {
        out += url.username;
        if (url.password !== "") out += `:${url.password}`;
        out += "@";
      }
      out += url.host;
      if (url.port !== null) out += `:${url.port}`;
    } else if (!hasOpaquePath(url) && url.path.length > 1 && url.path[0] === "") {
      out += "/.";
    }
    out += serializePath(url);
    if (url.query !== null) out += `?${url.query}`;
    if (!excludeFragment && url.fragment !== null) out += `#${url.fragment}`;
    return out;
  };

  const originOf = (url) => {
    if (url.scheme === "blob") {
      const inner = hasOpaquePath(url) ? basicParse(url.path) : failure;
      if (inner && (inner.scheme === "http" || inner.scheme === "https")) return originOf(inner);
      return "null";
    }
    if (["ftp", "http", "https", "ws", "wss"].includes(url.scheme))
      return `${url.scheme}://${url.host}${url.port === null ? "" : `:${url.port}`}`;
    return "null";
  };

  // A URL with an opaque path and no query or fragment loses the spaces at the end of its path.
  const stripTrailingSpaces = (url) => {
    if (!hasOpaquePath(url) || url.fragment !== null || url.query !== null) return;
    url.path = url.path.replace(/ +$/, "");
  };

  // --- application/x-www-form-urlencoded ---

  const parseForm = (text) => {
    const list = [];
    for (const sequence of text.split("&")) {
      if (sequence === "") continue;
      const at = sequence.indexOf("=");
      const name = at < 0 ? sequence : sequence.slice(0, at);
      const value = at < 0 ? "" : sequence.slice(at + 1);
      list.push([percentDecode(name.replace(/\+/g, " ")), percentDecode(value.replace(/\+/g, " "))]);
    }
    return list;
  };

  const serializeForm = (list) =>
    list.map(([name, value]) => `${percentEncode(name, formSet, true)}=${percentEncode(value, formSet, true)}`).join("&");

  class URLSearchParams {
    constructor(init = "") {
      this._list = [];
      this._url = null;
      if (init instanceof URLSearchParams) {
        this._list = init._list.map(([name, value]) => [name, value]);
      } else if (init !== null && (typeof init === "object" || typeof init === "function")) {
        if (typeof init[Symbol.iterator] === "function") {
          for (const pair of init) {
            const entry = [...pair];
            if (entry.length !== 2) throw new TypeError("URLSearchParams: each pair must hold a name and a value");
            this._list.push([toUSV(entry[0]), toUSV(entry[1])]);
          }
        } else {
          for (const name of Object.keys(init)) this._list.push([toUSV(name), toUSV(init[name])]);
        }
      } else {
        const text = toUSV(init);
        this._list = parseForm(text.startsWith("?") ? text.slice(1) : text);
      }
    }

    _update() {
      if (!this._url) return;
      const text = serializeForm(this._list);
      this._url._record.query = text === "" ? null : text;
      if (text === "") stripTrailingSpaces(this._url._record);
    }

    get size() {
      return this._list.length;
    }

    append(name, value) {
      this._list.push([toUSV(name), toUSV(value)]);
      this._update();
    }

    delete(name, value) {
      const key = toUSV(name);
      const v = value === undefined ? undefined : toUSV(value);
      this._list = this._list.filter((entry) => !(entry[0] === key && (v === undefined || entry[1] === v)));
      this._update();
    }

    get(name) {
      const key = toUSV(name);
      const found = this._list.find((entry) => entry[0] === key);
      return found ? found[1] : null;
    }

    getAll(name) {
      const key = toUSV(name);
      return this._list.filter((entry) => entry[0] === key).map((entry) => entry[1]);
    }

    has(name, value) {
      const key = toUSV(name);
      const v = value === undefined ? undefined : toUSV(value);
      return this._list.some((entry) => entry[0] === key && (v === undefined || entry[1] === v));
    }

    set(name, value) {
      const key = toUSV(name);
      const index = this._list.findIndex((entry) => entry[0] === key);
      if (index < 0) {
        this._list.push([key, toUSV(value)]);
      } else {
        this._list[index][1] = toUSV(value);
        this._list = this._list.filter((entry, i) => i <= index || entry[0] !== key);
      }
      this._update();
    }

    // Stable, by the names' code units.
    sort() {
      this._list = this._list
        .map((entry, index) => [entry, index])
        .sort((a, b) => (a[0][0] < b[0][0] ? -1 : a[0][0] > b[0][0] ? 1 : a[1] - b[1]))
        .map(([entry]) => entry);
      this._update();
    }

    forEach(callback, thisArg) {
      for (let i = 0; i < this._list.length; i++) callback.call(thisArg, this._list[i][1], this._list[i][0], this);
    }

    *entries() {
      for (let i = 0; i < this._list.length; i++) yield [this._list[i][0], this._list[i][1]];
    }

    *keys() {
      for (const [name] of this.entries()) yield name;
    }

    *values() {
      for (const [, value] of this.entries()) yield value;
    }

    [Symbol.iterator]() {
      return this.entries();
    }

    toString() {
      return serializeForm(this._list);
    }

    get [Symbol.toStringTag]() {
      return "URLSearchParams";
    }
  }

  class URL {
    constructor(url, base) {
      if (arguments.length === 0) throw new TypeError("URL: 1 argument required");
      let parsedBase = null;
      if (base !== undefined) {
        parsedBase = basicParse(toUSV(base));
        if (parsedBase === failure) throw new TypeError(`Invalid base URL: ${base}`);
      }
      const record = basicParse(toUSV(url), parsedBase);
      if (record === failure) throw new TypeError(`Invalid URL: ${url}`);
      this._record = record;
      this._searchParams = new URLSearchParams(record.query ?? "");
      this._searchParams._url = this;
    }

    static canParse(url, base) {
      try {
        new URL(url, base);
        return true;
      } catch (_) {
        return false;
      }
    }

    static parse(url, base) {
      try {
        return new URL(url, base);
      } catch (_) {
        return null;
      }
    }

    _changed() {
      this._searchParams._list = parseForm(this._record.query ?? "");
    }

    // A setter works on a copy, so that a value the parser refuses changes nothing.
    _set(value, state, prepare) {
      const copy = copyRecord(this._record);
      if (prepare) prepare(copy);
      if (basicParse(value, null, copy, state) !== failure) this._record = copy;
    }

    get href() {
      return serializeURL(this._record);
    }

    set href(value) {
      const record = basicParse(toUSV(value));
      if (record === failure) throw new TypeError(`Invalid URL: ${value}`);
      this._record = record;
      this._changed();
    }

    get origin() {
      return originOf(this._record);
    }

    get protocol() {
      return `${this._record.scheme}:`;
    }

    set protocol(value) {
      this._set(`${toUSV(value)}:`, "schemeStart");
    }

    get username() {
      return this._record.username;
    }

    set username(value) {
      if (cannotHaveCredentialsOrPort(this._record)) return;
      this._record.username = percentEncode(toUSV(value), userinfoSet);
    }

    get password() {
      return this._record.password;
    }

    set password(value) {
      if (cannotHaveCredentialsOrPort(this._record)) return;
      this._record.password = percentEncode(toUSV(value), userinfoSet);
    }

    get host() {
      const { host, port } = this._record;
      if (host === null) return "";
      return port === null ? host : `${host}:${port}`;
    }

    set host(value) {
      if (hasOpaquePath(this._record)) return;
      this._set(toUSV(value), "host");
    }

    get hostname() {
      return this._record.host ?? "";
    }

    set hostname(value) {
      if (hasOpaquePath(this._record)) return;
      this._set(toUSV(value), "hostname");
    }

    get port() {
      return this._record.port === null ? "" : String(this._record.port);
    }

    set port(value) {
      if (cannotHaveCredentialsOrPort(this._record)) return;
      const text = toUSV(value);
      if (text === "") this._record.port = null;
      else this._set(text, "port");
    }

    get pathname() {
      return serializePath(this._record);
    }

    set pathname(value) {
      if (hasOpaquePath(this._record)) return;
      this._set(toUSV(value), "pathStart", (copy) => {
        copy.path = [];
      });
    }

    get search() {
      const { query } = this._record;
      return query === null || query === "" ? "" : `?${query}`;
    }

    set search(value) {
      const text = toUSV(value);
      if (text === "") {
        this._record.query = null;
        this._searchParams._list = [];
        stripTrailingSpaces(this._record);
        return;
      }
      this._set(text.startsWith("?") ? text.slice(1) : text, "query", (copy) => {
        copy.query = "";
      });
      this._changed();
    }

    get searchParams() {
      return this._searchParams;
    }

    get hash() {
      const { fragment } = this._record;
      return fragment === null || fragment === "" ? "" : `#${fragment}`;
    }

    set hash(value) {
      const text = toUSV(value);
      if (text === "") {
        this._record.fragment = null;
        stripTrailingSpaces(this._record);
        return;
      }
      this._set(text.startsWith("#") ? text.slice(1) : text, "fragment", (copy) => {
        copy.fragment = "";
      });
    }

    toString() {
      return this.href;
    }

    toJSON() {
      return this.href;
    }

    get [Symbol.toStringTag]() {
      return "URL";
    }
  }

  globalThis.velmora._defineClass("URL", URL);
  globalThis.velmora._defineClass("URLSearchParams", URLSearchParams);
})();
