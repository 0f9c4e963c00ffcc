// The launcher that AI assistants run through the "vrz" script: installs the
// skill file and publishes through the same rules as the client's page.
import { installSkill, type CommandResult } from "./installSkill";
import { layoutFor } from "./layout";
import { PUBLISH_USAGE, publishCommand } from "./publish";
import { processRunner } from "./runner";

const USAGE = `Vantaro 发布助手
  vrz install-skill    把发布技能装进这台电脑上的 AI 助手
${PUBLISH_USAGE}`;

async function run(argv: readonly string[]): Promise<CommandResult> {
  const layout = layoutFor(__filename);
  const [command, ...rest] = argv;
  if (command === "install-skill" && rest.length === 0) return installSkill(layout);
  if (command === "publish") {
    const runner = processRunner(layout);
    try {
      return await publishCommand(rest, layout, runner, (line) => process.stdout.write(line + "\n"));
    } finally {
      runner.close();
    }
  }
  if (command === "--help" || command === "help") return { code: 0, stdout: USAGE, stderr: "" };
  return { code: 2, stdout: "", stderr: USAGE };
}

run(process.argv.slice(2)).then(
  (result) => {
    if (result.stdout) process.stdout.write(result.stdout + "\n");
    if (result.stderr) process.stderr.write(result.stderr + "\n");
    process.exitCode = result.code;
  },
  (e: unknown) => {
    process.stderr.write(`${e instanceof Error ? e.message : String(e)}\n`);
    process.exitCode = 1;
  },
);
