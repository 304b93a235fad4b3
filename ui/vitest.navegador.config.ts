// The built interface in a real browser: Debian's Chromium, driven by Playwright, against the real core over the
// test bridge (e2e/navegador.ts). Run by ctest, which builds the bridge and names the interface to serve.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["e2e/**/*.navegador.test.ts"],
    environment: "node",
    // Bridges share the session's one keychain item and the first one creates it: one file at a time.
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
