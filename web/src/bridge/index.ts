export { callCommand, listenEvent } from "./ipc";
export type { NativeEvent, Unlisten } from "./ipc";
export {
  COMPOSE_HELD_ELSEWHERE,
  cliRunner,
  errorText,
  openFileDialog,
  openUrl,
  readDataFolders,
  readKeptCompose,
  runCli,
  writeKeptCompose,
  writeTempText,
} from "./commands";
export type { BatchTag, CliRunner, DataFolders, FileDialogOptions, FileFilter, RunOutput } from "./commands";
