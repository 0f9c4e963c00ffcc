import path from "node:path";

// vrz.js lives at <D>/cli/vrz.js; everything else is found from D.
export interface Layout {
  dataDir: string;
  binDir: string;
  prefixDir: string;
  cliEntry: string;
  settingsFile: string;
  historyFile: string;
  skillFile: string;
}

export function layoutFor(scriptPath: string): Layout {
  const dataDir = path.dirname(path.dirname(path.resolve(scriptPath)));
  const prefixDir = path.join(dataDir, "runtime", "prefix");
  return {
    dataDir,
    binDir: path.join(dataDir, "runtime", "bin"),
    prefixDir,
    cliEntry: path.join(prefixDir, "node_modules/@hollisfen/opencli/dist/src/main.js"),
    settingsFile: path.join(dataDir, "settings.json"),
    historyFile: path.join(dataDir, "history.jsonl"),
    skillFile: path.join(dataDir, "skill", "vantaro", "SKILL.md"),
  };
}
