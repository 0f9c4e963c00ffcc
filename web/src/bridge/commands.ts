import { callCommand } from "./ipc";

export interface RunOutput {
  stdout: string;
  stderr: string;
  code: number;
}

// Which batch and site a run belongs to: the native side keeps its answer with the batch's
// record, so the batch is recorded by what really happened even when this page is gone.
export interface BatchTag {
  id: string;
  site: string;
}

export function runCli(args: readonly string[], batch?: BatchTag): Promise<RunOutput> {
  return callCommand<RunOutput>("opencli_run", batch ? { args: [...args], batch } : { args: [...args] });
}

// Answers the path of the written file.
export function writeTempText(content: string): Promise<string> {
  return callCommand<string>("write_temp_text", { content });
}

export async function openUrl(url: string): Promise<void> {
  await callCommand("plugin:opener|open_url", { url });
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogOptions {
  multiple: boolean;
  filters: FileFilter[];
}

// A list of paths (multiple), one path, or null when cancelled.
export function openFileDialog(
  options: FileDialogOptions,
): Promise<string | string[] | null> {
  return callCommand<string | string[] | null>("plugin:dialog|open", { options });
}

// What publishing and option loading receive, so tests can hand in fakes.
export interface CliRunner {
  run(args: readonly string[]): Promise<RunOutput>;
  writeTempText(content: string): Promise<string>;
}

export const cliRunner: CliRunner = { run: runCli, writeTempText };

// Native calls reject with a message string; code may throw Error objects.
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

// The folders the program writes, as this run finds them; null where there is none.
export interface DataFolders {
  data: string;
  cache: string | null;
  autostart: string | null;
}

export async function readDataFolders(): Promise<DataFolders> {
  return await callCommand<DataFolders>("data_folders");
}

// The post being written, kept by the program: {value, missing} or null.
export function readKeptCompose(): Promise<unknown> {
  return callCommand<unknown>("compose_read");
}

// null ends the kept post. `revision` counts this page's writes: the native side keeps a copy
// newer than the one a late write or an end was meant for.
export async function writeKeptCompose(value: object | null, revision = 0): Promise<void> {
  await callCommand("compose_write", { value, revision });
}

// The answer to a write while another running instance keeps its own post.
export const COMPOSE_HELD_ELSEWHERE = "另一个正在运行的 Vantaro 保管着它自己没写完的内容，这里写的内容不会保存";
