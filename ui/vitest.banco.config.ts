// The benchmarks of bench/ that drive the interface's data layer against the real core. They sit outside this
// folder, so they use the runner's globals instead of importing it.
import { fileURLToPath } from "node:url";

import { defineConfig } from "vitest/config";

export default defineConfig({
  // A benchmark's own npm packages live with the interface's, not beside bench/.
  resolve: {
    alias: {
      "eventsource-parser": fileURLToPath(new URL("./node_modules/eventsource-parser/dist/index.js", import.meta.url)),
    },
  },
  test: {
    root: "..",
    include: ["bench/*_bench.ts"],
    globals: true,
    environment: "node",
    testTimeout: 600_000,
    hookTimeout: 180_000,
  },
});
