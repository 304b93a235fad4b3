// The built interface in a real browser: Debian's Chromium, driven by Playwright, against the real core over the
// test bridge (e2e/navegador.ts). Run by ctest, which builds the bridge and names the interface to serve.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["e2e/**/*.navegador.test.ts"],
    environment: "node",
    // Bridges share the session's one keychain item and the first one creates it: one file at a time (ctest runs
    // each file on a keychain of its own, side by side).
    fileParallelism: false,
    // A wait that fails takes e2e/navegador.ts's POCO; a test has room for more than one.
    testTimeout: 600_000,
    hookTimeout: 180_000,
    // The same budget for a poll that names none (Vitest's own is one second).
    expect: { poll: { timeout: 180_000 } },
  },
});
