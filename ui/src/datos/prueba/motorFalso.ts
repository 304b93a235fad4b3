// The fake engine (tests/fakes/motor.js) as the owner's `claude` in a home of a test's own, and the waits the tests
// that drive it share.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

const FALSO = resolve(import.meta.dirname, "..", "..", "..", "..", "tests", "fakes", "motor.js");

/** The fake engine's behaviour for every run from now on: it reads its scenario again at each run. */
export function escenarioMotor(hogar: string, escenario: Record<string, unknown>): void {
  mkdirSync(join(hogar, ".codex", "cache"), { recursive: true });
  writeFileSync(join(hogar, ".codex", "cache", "escenario.json"), JSON.stringify(escenario));
}

/** A new home (named from `prefijo`) whose ~/.local/bin/claude is the fake engine, with `escenario` when given. */
export function hogarConMotor(prefijo: string, escenario?: Record<string, unknown>): string {
  const hogar = mkdtempSync(join(tmpdir(), prefijo));
  mkdirSync(join(hogar, ".local", "bin"), { recursive: true });
  symlinkSync(FALSO, join(hogar, ".local", "bin", "claude"));
  if (escenario) escenarioMotor(hogar, escenario);
  return hogar;
}

/** The processes of that home's fake engine that are alive (a reaped or dying one has no command line). */
export function motoresVivos(hogar: string): string[] {
  const programa = join(hogar, ".local", "bin", "claude");
  const vivos: string[] = [];
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(programa)) vivos.push(pid);
    } catch {
      // gone between the listing and the read
    }
  }
  return vivos;
}

/** Resolves once the condition holds; checked again every 20 ms. */
export async function hasta(condicion: () => boolean | Promise<boolean>): Promise<void> {
  while (!(await condicion())) await new Promise((r) => setTimeout(r, 20));
}

/** What the promise was rejected with; a promise that resolves fails the test. */
export async function fallo(promesa: Promise<unknown>): Promise<unknown> {
  try {
    await promesa;
  } catch (e) {
    return e;
  }
  throw new Error("the command did not fail");
}
