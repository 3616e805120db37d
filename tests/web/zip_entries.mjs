// Reads the entries of a ZIP archive with stored (uncompressed) entries: enough to check
// the archives the service streams, without a ZIP library.
const EOCD = 0x06054b50;
const CENTRAL = 0x02014b50;
const LOCAL = 0x04034b50;
const ZIP64_EOCD_LOCATOR = 0x07064b50;
const ZIP64_EOCD = 0x06064b50;

function findEndOfCentralDirectory(buffer) {
  for (let at = buffer.length - 22; at >= Math.max(0, buffer.length - 22 - 65535); at -= 1) {
    if (buffer.readUInt32LE(at) === EOCD) return at;
  }
  throw new Error("not a ZIP archive: no end of central directory");
}

function zip64Extra(extra, wanted) {
  // wanted: which of [uncompressed, compressed, local offset] were 0xFFFFFFFF, in that order.
  for (let at = 0; at + 4 <= extra.length;) {
    const id = extra.readUInt16LE(at);
    const size = extra.readUInt16LE(at + 2);
    if (id === 0x0001) {
      const values = [];
      let p = at + 4;
      for (let i = 0; i < wanted.length && p + 8 <= at + 4 + size; i += 1, p += 8) values.push(Number(extra.readBigUInt64LE(p)));
      return values;
    }
    at += 4 + size;
  }
  return [];
}

// Answers [{ name, method, size, data }] in central-directory order.
export function readZipEntries(buffer) {
  const end = findEndOfCentralDirectory(buffer);
  let count = buffer.readUInt16LE(end + 10);
  let offset = buffer.readUInt32LE(end + 16);
  if ((count === 0xffff || offset === 0xffffffff) && end >= 20 && buffer.readUInt32LE(end - 20) === ZIP64_EOCD_LOCATOR) {
    const record = Number(buffer.readBigUInt64LE(end - 20 + 8));
    if (buffer.readUInt32LE(record) !== ZIP64_EOCD) throw new Error("broken ZIP64 end record");
    count = Number(buffer.readBigUInt64LE(record + 32));
    offset = Number(buffer.readBigUInt64LE(record + 48));
  }
  const entries = [];
  for (let i = 0; i < count; i += 1) {
    if (buffer.readUInt32LE(offset) !== CENTRAL) throw new Error(`broken central directory entry ${i}`);
    const method = buffer.readUInt16LE(offset + 10);
    let compressed = buffer.readUInt32LE(offset + 20);
    let size = buffer.readUInt32LE(offset + 24);
    const nameLength = buffer.readUInt16LE(offset + 28);
    const extraLength = buffer.readUInt16LE(offset + 30);
    const commentLength = buffer.readUInt16LE(offset + 32);
    let local = buffer.readUInt32LE(offset + 42);
    const name = buffer.toString("utf8", offset + 46, offset + 46 + nameLength);
    const extra = buffer.subarray(offset + 46 + nameLength, offset + 46 + nameLength + extraLength);
    const wide = [size === 0xffffffff, compressed === 0xffffffff, local === 0xffffffff];
    if (wide.some(Boolean)) {
      const values = zip64Extra(extra, wide.filter(Boolean));
      let v = 0;
      if (wide[0]) size = values[v++];
      if (wide[1]) compressed = values[v++];
      if (wide[2]) local = values[v++];
    }
    if (buffer.readUInt32LE(local) !== LOCAL) throw new Error(`broken local header of ${name}`);
    const dataStart = local + 30 + buffer.readUInt16LE(local + 26) + buffer.readUInt16LE(local + 28);
    entries.push({ name, method, size, data: buffer.subarray(dataStart, dataStart + compressed) });
    offset += 46 + nameLength + extraLength + commentLength;
  }
  return entries;
}
