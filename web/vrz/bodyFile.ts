import fs from "node:fs";

// Far more than any platform takes as one post's body.
export const MAX_BODY_FILE_BYTES = 2 * 1024 * 1024;

const reason = (e: unknown) => (e instanceof Error ? e.message : String(e));

function notRegular(file: string, stat: fs.Stats): string | null {
  return stat.isFile() ? null : `正文文件 ${file} 不是普通文件（是文件夹、设备或管道）：请给一个存着正文的文本文件`;
}

function tooLarge(size: number): string | null {
  return size > MAX_BODY_FILE_BYTES
    ? `正文文件太大（${size} 字节），最多 ${MAX_BODY_FILE_BYTES / 1024 / 1024} MiB：请缩短正文再发`
    : null;
}

// The post body from `file`: a regular UTF-8 text file without NUL of at most
// MAX_BODY_FILE_BYTES. A device or a pipe is refused before it is read (a pipe
// without a writer would block, /dev/zero never ends).
export function readBodyFile(file: string): { content: string } | { error: string } {
  let fd: number;
  try {
    const before = notRegular(file, fs.statSync(file));
    if (before) return { error: before };
    // Non-blocking, in case the name was swapped for a pipe since.
    fd = fs.openSync(file, fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK ?? 0));
  } catch (e) {
    return { error: `读不了正文文件：${reason(e)}` };
  }
  try {
    const stat = fs.fstatSync(fd);
    const refused = notRegular(file, stat) ?? tooLarge(stat.size);
    if (refused) return { error: refused };
    // One byte more than allowed tells a file that grew since.
    const buffer = Buffer.alloc(MAX_BODY_FILE_BYTES + 1);
    let length = 0;
    while (length < buffer.length) {
      const n = fs.readSync(fd, buffer, length, buffer.length - length, null);
      if (n === 0) break;
      length += n;
    }
    const grown = tooLarge(length);
    if (grown) return { error: grown };
    let content: string;
    try {
      content = new TextDecoder("utf-8", { fatal: true }).decode(buffer.subarray(0, length));
    } catch {
      return { error: `正文文件 ${file} 不是 UTF-8 编码的文本：请把它存成 UTF-8 再发` };
    }
    if (content.includes("\0")) {
      return { error: `正文文件 ${file} 里有空字符（NUL），不像文本文件：请看看是不是给错了文件` };
    }
    return { content };
  } catch (e) {
    return { error: `读不了正文文件：${reason(e)}` };
  } finally {
    fs.closeSync(fd);
  }
}
