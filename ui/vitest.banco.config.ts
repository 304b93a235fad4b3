// The benchmarks of bench/ that drive the interface's data layer against the real core. They sit outside this
// folder, so they use the runner's globals instead of importing it.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    root: "..",
    include: ["bench/*_bench.ts"],
    globals: true,
    environment: "node",
    testTimeout: 600_000,
    hookTimeout: 180_000,
  },
});
