import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";

// Units run in node; screens (*.test.tsx) in a DOM. The suites against the real core (*.nucleo.test.ts) need the
// test bridge that ctest builds, so they run only under vitest.core.config.ts.
export default defineConfig({
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
  },
  test: {
    // A limit against a hang, not a speed goal: a loaded two-core machine runs a screen test many times slower.
    testTimeout: 60_000,
    // Vitest leaves a core to its main process by default, which on two cores means one worker: the main process
    // needs little, and a worker per core took the suite from 370 to 233 s there.
    maxWorkers: availableParallelism(),
    // Each file in a VM context of its own inside a long-lived worker thread, instead of a fresh worker and module
    // graph per file: on two cores the suite took 66 s and 107 processor-seconds instead of 124 and 222 (medians of
    // five runs and of three), and the files still stay apart, their modules, mocks, DOM and storage each in its own
    // context. Sharing the workers' modules (`isolate: false`) cost as little, 88 s and 101, but then a file saw the
    // mocks and module state that earlier files had left. Threads, not child processes: they start and load the
    // modules faster, a sixth of the suite's time there. In a context `window.event` ends with its event, as in a
    // page: an update after an await in a handler commits in a later task, and a screen test waits for what it checks.
    pool: "vmThreads",
    // A worker's heap grows by about 10 MB a screen file; on two cores each reached 600 MB and the run 1.8 GB (0.8 GB
    // with a fresh worker per file). Past 1 GiB the worker is replaced, instead of only at half the machine's memory.
    vmMemoryLimit: "1GiB",
    projects: [
      {
        extends: true,
        test: {
          name: "unidades",
          include: ["src/**/*.test.ts"],
          exclude: ["src/**/*.nucleo.test.ts"],
          environment: "node",
        },
      },
      {
        extends: true,
        test: {
          name: "pantallas",
          include: ["src/**/*.test.tsx"],
          environment: "jsdom",
          setupFiles: ["src/prueba/pantallas.ts"],
        },
      },
    ],
  },
});
