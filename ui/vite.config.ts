import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// A limit against a hang, not a speed goal: a loaded two-core machine runs a screen test many times slower.
const PLAZO = 60_000;

// Units run in node; screens (*.test.tsx) in a DOM. The suites against the real core (*.nucleo.test.ts) need the
// test bridge that ctest builds, so they run only under vitest.core.config.ts.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
  },
  test: {
    testTimeout: PLAZO,
    // The same budget for a poll that names none: Vitest's own second is the same guess about the machine's speed.
    expect: { poll: { timeout: PLAZO } },
    // Vitest leaves a core to its main process by default, which on two cores means one worker: the main process
    // needs little, and a worker per core took the suite from 370 to 233 s there.
    maxWorkers: availableParallelism(),
    // Worker threads instead of child processes: every test passes in both, and threads start and load the modules
    // faster, a sixth of the suite's time on two cores.
    pool: "threads",
    // A worker's files share the libraries it loaded (and the screen files its DOM) instead of each loading them
    // afresh: on two cores the 149 unit files took 42 processor-seconds instead of 87, and on one core the 65 screen
    // files 50 instead of 193 (jsdom, React and the rest cost a second a file). The set-up files give each file its
    // own modules and a fresh page's state; five runs in shuffled orders passed.
    isolate: false,
    projects: [
      {
        extends: true,
        test: {
          name: "unidades",
          include: ["src/**/*.test.ts"],
          exclude: ["src/**/*.nucleo.test.ts"],
          environment: "node",
          setupFiles: ["src/prueba/aislamiento.ts"],
        },
      },
      {
        extends: true,
        test: {
          name: "pantallas",
          include: ["src/**/*.test.tsx"],
          environment: "jsdom",
          setupFiles: ["src/prueba/aislamiento.ts", "src/prueba/pantallas.ts"],
        },
      },
    ],
  },
});
