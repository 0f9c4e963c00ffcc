// The launcher that AI assistants run through the "vrz" script: installs the
// skill file and publishes through the same rules as the client's page.
import { installSkill, type CommandResult } from "./installSkill";
import { layoutFor, type Layout } from "./layout";
import { recoverBatches } from "./batchRecord";
import { PUBLISH_USAGE, appendHistoryLine, publishCommand } from "./publish";
import { processRunner, signalStatus, type ClosableRunner } from "./runner";

const USAGE = `Vantaro 发布助手
  vrz install-skill    把发布技能装进这台电脑上的 AI 助手
${PUBLISH_USAGE}`;

const STOP_SIGNALS: readonly NodeJS.Signals[] = ["SIGINT", "SIGTERM", "SIGHUP"];

// Whether what vrz prints still has a reader; once a write to either stream has failed (its
// reader gone: `| head -1`, an assistant that stopped reading) nothing more is written there.
const broken = new Set<NodeJS.WritableStream>();
// Called once a write has failed.
let onBroken = () => {};
// Settles when the last write has gone through or failed: no CLI starts before it has.
let lastWrite: Promise<void> = Promise.resolve();
function writeOut(stream: NodeJS.WriteStream, text: string): void {
  if (broken.has(stream)) return;
  const lost = () => {
    broken.add(stream);
    onBroken();
  };
  lastWrite = new Promise((resolve) => {
    try {
      stream.write(text, (e) => {
        if (e) lost();
        resolve();
      });
    } catch {
      lost();
      resolve();
    }
  });
}

// A stop signal, or the loss of vrz's own output, ends the run under way; the batch then ends
// and is recorded as far as it went, and vrz exits with that signal's status (SIGPIPE's for
// lost output, as a shell reports a writer whose reader went away).
async function publishUntilStopped(
  argv: readonly string[],
  layout: Layout,
  runner: ClosableRunner,
): Promise<CommandResult> {
  let stoppedBy: NodeJS.Signals | null = null;
  const stop = (signal: NodeJS.Signals) => {
    if (stoppedBy) return;
    stoppedBy = signal;
    void runner.interrupt();
  };
  for (const s of STOP_SIGNALS) process.on(s, stop);
  // Where the runtime does not ignore SIGPIPE itself, it is an output loss like any other.
  process.on("SIGPIPE", () => stop("SIGPIPE"));
  onBroken = () => stop("SIGPIPE");
  for (const stream of [process.stdout, process.stderr]) {
    stream.on("error", () => {
      broken.add(stream);
      stop("SIGPIPE");
    });
  }
  const result = await publishCommand(argv, layout, runner, (line) => writeOut(process.stdout, line + "\n"));
  return stoppedBy ? { ...result, code: signalStatus(stoppedBy) } : result;
}

async function run(argv: readonly string[]): Promise<CommandResult> {
  const layout = layoutFor(__filename);
  const [command, ...rest] = argv;
  if (command === "install-skill" && rest.length === 0) return installSkill(layout);
  if (command === "publish") {
    // A batch a killed vrz or window left is recorded first, by what its runs answered.
    const problems = await recoverBatches(layout, (line) => appendHistoryLine(layout.historyFile, line)).catch((e: unknown) => [
      `上次没发完的那一批没记下来，下次再试：${e instanceof Error ? e.message : String(e)}`,
    ]);
    for (const p of problems) writeOut(process.stderr, p + "\n");
    const runner = processRunner(layout, () => lastWrite);
    try {
      return await publishUntilStopped(rest, layout, runner);
    } finally {
      runner.close();
    }
  }
  if (command === "--help" || command === "help") return { code: 0, stdout: USAGE, stderr: "" };
  const wrong =
    command === undefined
      ? "没说要做什么"
      : command === "install-skill"
        ? `install-skill 不带参数：${rest.join(" ")}`
        : `不认识的命令：${command}`;
  return { code: 2, stdout: "", stderr: `${wrong}\n${USAGE}` };
}

run(process.argv.slice(2)).then(
  (result) => {
    if (result.stdout) writeOut(process.stdout, result.stdout + "\n");
    if (result.stderr) writeOut(process.stderr, result.stderr + "\n");
    process.exitCode = result.code;
  },
  (e: unknown) => {
    writeOut(process.stderr, `${e instanceof Error ? e.message : String(e)}\n`);
    process.exitCode = 1;
  },
);
