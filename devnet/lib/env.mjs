// Reads devnet/run/devnet.env (KEY=value lines, "#" comments) into an object.
import fs from "node:fs";
import path from "node:path";
import { DEVNET_DIR } from "./constants.mjs";

export function readEnvFile(file = process.env.DEVNET_ENV || path.join(DEVNET_DIR, "run", "devnet.env")) {
  if (!fs.existsSync(file)) throw new Error(`${file} not found: start the devnet first (devnet/start.sh)`);
  const env = {};
  for (const line of fs.readFileSync(file, "utf8").split("\n")) {
    const m = /^\s*([A-Za-z_][A-Za-z0-9_]*)=(.*)$/.exec(line);
    if (m) env[m[1]] = m[2].trim();
  }
  return env;
}
