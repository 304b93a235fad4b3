// The data layer against the real core: each test starts the test bridge program (src/datos/prueba/puenteReal.ts).
// Run by ctest, which builds the bridge and runs this under a private keychain.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["src/**/*.nucleo.test.ts"],
    environment: "node",
    // Bridges share the session's one keychain item and the first one creates it: one file at a time.
    fileParallelism: false,
    testTimeout: 300_000,
    // A bridge's start and the store's migrations, on a loaded machine: the budget is spent only when they never end.
    hookTimeout: 180_000,
    // The same budget for a poll that names none (Vitest's own is one second).
    expect: { poll: { timeout: 180_000 } },
  },
});
