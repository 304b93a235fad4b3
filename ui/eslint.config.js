// @ts-check
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig, globalIgnores } from "eslint/config";
import tseslint from "typescript-eslint";

const hooks = reactHooks.configs.flat["recommended-latest"];

export default defineConfig(
  globalIgnores(["dist/"]),
  js.configs.recommended,
  tseslint.configs.recommendedTypeChecked,
  {
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ...hooks,
    // Every hook rule is an error: a warning is a finding nobody fixes.
    rules: Object.fromEntries(Object.keys(hooks.rules ?? {}).map((regla) => [regla, "error"])),
  },
  {
    rules: {
      // The core's bridge rejects with the failure text itself, a plain string; fakes of it must do the same.
      "@typescript-eslint/only-throw-error": "off",
      "@typescript-eslint/prefer-promise-reject-errors": "off",
      // An async fake of the command function stands for one that awaits.
      "@typescript-eslint/require-await": "off",
    },
  },
  {
    files: ["src/**/*.test.{ts,tsx}"],
    // The test library's asymmetric matchers (expect.any, expect.stringMatching, ...) are typed `any`.
    rules: { "@typescript-eslint/no-unsafe-assignment": "off" },
  },
  {
    files: ["**/*.{js,mjs}"],
    extends: [tseslint.configs.disableTypeChecked],
  },
  {
    // The page's blocking theme script: a classic script in the browser, outside the bundle.
    files: ["public/**/*.js"],
    languageOptions: { sourceType: "script", globals: { window: "readonly", document: "readonly" } },
  },
  {
    // The Node scripts that make files of the interface and run its checks.
    files: ["scripts/**/*.mjs"],
    languageOptions: { globals: { URL: "readonly", process: "readonly", console: "readonly" } },
  },
);
