import fs from "node:fs";

export type StateRead = { text: Buffer } | { missing: true } | { error: string };

// One of the program's own files under the data folder, read as the program reads them:
// never through a link at the name, never waiting on a FIFO there, only a regular file of
// at most maxBytes. Each caller decides what an unreadable file means to it.
export function readStateFile(file: string, maxBytes: number): StateRead {
  const flags = fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK;
  let fd: number;
  try {
    fd = fs.openSync(file, flags);
  } catch (e) {
    const code = (e as NodeJS.ErrnoException).code;
    if (code === "ENOENT" || code === "ENOTDIR") return { missing: true };
    if (code === "ELOOP") return { error: `${file} 是一个链接，没有读` };
    return { error: e instanceof Error ? e.message : String(e) };
  }
  try {
    const st = fs.fstatSync(fd);
    if (!st.isFile()) return { error: `${file} 不是普通文件（是文件夹、设备或管道），没有读` };
    const tooLarge = { error: `${file} 超过 ${maxBytes} 字节，没有读` };
    if (st.size > maxBytes) return tooLarge;
    // One byte more than allowed tells a file that grew since.
    const buffer = Buffer.alloc(Math.min(st.size, maxBytes) + 1);
    let length = 0;
    for (;;) {
      if (length === buffer.length) return tooLarge;
      const n = fs.readSync(fd, buffer, length, buffer.length - length, null);
      if (n === 0) break;
      length += n;
    }
    return { text: buffer.subarray(0, length) };
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e) };
  } finally {
    fs.closeSync(fd);
  }
}
