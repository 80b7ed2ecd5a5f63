// The pages' layers import one way: lib/ (services, pure functions, hooks) under components/
// (shared UI) under the sections in screens/, each of which builds on the layers below and
// never on another section or on the shell in app/. A piece two sections need moves down a layer.
// Only this rule runs here: types are tsc's job, behaviour vitest's.
import { readdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import tsParser from "@typescript-eslint/parser";
import importPlugin from "eslint-plugin-import";

const basePath = fileURLToPath(new URL(".", import.meta.url));
const sections = readdirSync(new URL("./src/screens", import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

const zones = [
  {
    target: "./src/lib",
    from: ["./src/components", "./src/screens", "./src/app"],
    message: "lib/ is the bottom layer: move what it needs into lib/.",
  },
  {
    target: "./src/components",
    from: ["./src/screens", "./src/app"],
    message: "components/ is shared by every section: move what it needs into components/ or lib/.",
  },
  ...sections.map((section) => ({
    target: `./src/screens/${section}`,
    from: ["./src/screens", "./src/app"],
    except: [`./${section}`],
    message: "A section imports no other section: move the shared piece into components/ or lib/.",
  })),
];

export default [
  { ignores: ["dist/**", "node_modules/**"] },
  // The comments in the sources are written for other checkers; this config runs only its own rule.
  { linterOptions: { noInlineConfig: true, reportUnusedDisableDirectives: "off" } },
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { parser: tsParser, parserOptions: { ecmaFeatures: { jsx: true } } },
    plugins: { import: importPlugin },
    settings: { "import/resolver": { node: { extensions: [".ts", ".tsx", ".js"] } } },
    rules: { "import/no-restricted-paths": ["error", { basePath, zones }] },
  },
];
