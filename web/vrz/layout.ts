import path from "node:path";

// vrz.js lives at <D>/cli/vrz.js; everything else is found from D.
export interface Layout {
  dataDir: string;
  binDir: string;
  prefixDir: string;
  cliEntry: string;
  settingsFile: string;
  historyFile: string;
  // Held by whoever checks and then writes the history or a batch record (the program too).
  historyLock: string;
  // Records of batches still being published, one file each, as the program keeps them.
  batchesDir: string;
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
    historyLock: path.join(dataDir, "history.lock"),
    batchesDir: path.join(dataDir, "batches"),
    skillFile: path.join(dataDir, "skill", "vantaro", "SKILL.md"),
  };
}
