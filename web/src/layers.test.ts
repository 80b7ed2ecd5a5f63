// @vitest-environment node
// The import-direction rule resolves each import to a file before it judges it; an import it
// cannot resolve passes unjudged. These cases keep it resolving and judging the real tree.
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

const web = path.join(__dirname, "..");
const eslint = new ESLint({ cwd: web });

async function refusals(file: string, source: string): Promise<string[]> {
  const [result] = await eslint.lintText(source, { filePath: path.join(web, "src", file) });
  return result.messages.filter((m) => m.ruleId === "import/no-restricted-paths").map((m) => m.message);
}

describe("page layers", () => {
  it.each([
    ["a component importing a section", "components/probe.tsx", 'import { greeting } from "../screens/home/homeLogic";'],
    ["lib importing a component", "lib/probe.ts", 'import { IconCheck } from "../components/icons";'],
    ["lib importing a section", "lib/probe.ts", 'import { greeting } from "../screens/home/homeLogic";'],
    ["a section importing another", "screens/templates/probe.ts", 'import { greeting } from "../home/homeLogic";'],
    ["a section loading another later", "screens/sketches/probe.ts", 'export const page = () => import("../tasks/TasksPage");'],
    ["a section re-exporting another", "screens/timeline/probe.ts", 'export { monthLayout } from "../calendar/monthLayout";'],
    ["a section importing the shell", "screens/home/probe.ts", 'import { SECTIONS } from "../../app/sections";'],
  ])("refuses %s", async (_, file, source) => {
    expect(await refusals(file, source)).toHaveLength(1);
  });

  it.each([
    ["a section importing itself", "screens/home/probe.ts", 'import { greeting } from "./homeLogic";'],
    ["a section importing components and lib", "screens/home/probe.ts", 'import { Button } from "../../components/ui/kit";\nimport { dayKey } from "../../lib/dates";'],
    ["a component importing another and lib", "components/probe.tsx", 'import { TaskPanel } from "./task/TaskPanel";\nimport { api } from "../lib/api";'],
    ["the shell importing a section", "app/probe.ts", 'import { HomePage } from "../screens/home/HomePage";'],
  ])("allows %s", async (_, file, source) => {
    expect(await refusals(file, source)).toEqual([]);
  });
});

// lib/ is the bottom layer, and inside it no two modules may lean on each other, round a
// loop of any length: such a pair can no longer be read, tested or moved one at a time.
// Type-only imports count too (the linter's own cycle rule skips them).
const lib = path.join(web, "src", "lib");

function libImports(): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  const files = readdirSync(lib).filter((f) => /\.tsx?$/.test(f) && !/\.test\.tsx?$/.test(f));
  for (const file of files) {
    const source = readFileSync(path.join(lib, file), "utf8");
    const targets: string[] = [];
    for (const [, spec] of source.matchAll(/^\s*(?:import|export)\b[^;]*?["'](\.{1,2}\/[^"']+)["']/gm)) {
      const base = path.resolve(lib, spec);
      const found = [".ts", ".tsx", "/index.ts"].map((ext) => base + ext).find((f) => existsSync(f));
      if (found && path.dirname(found) === lib) targets.push(path.basename(found));
    }
    graph.set(file, targets);
  }
  return graph;
}

// The first loop met, as the files round it with the first repeated at the end.
function findCycle(graph: Map<string, string[]>): string[] | null {
  const done = new Set<string>();
  const stack: string[] = [];
  const visit = (file: string): string[] | null => {
    const at = stack.indexOf(file);
    if (at >= 0) return [...stack.slice(at), file];
    if (done.has(file)) return null;
    stack.push(file);
    for (const next of graph.get(file) ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    stack.pop();
    done.add(file);
    return null;
  };
  for (const file of graph.keys()) {
    const cycle = visit(file);
    if (cycle) return cycle;
  }
  return null;
}

describe("lib imports", () => {
  it.each([
    ["two files importing each other", [["a.ts", ["b.ts"]], ["b.ts", ["a.ts"]]], ["a.ts", "b.ts", "a.ts"]],
    ["a loop round three files", [["a.ts", ["b.ts"]], ["b.ts", ["c.ts"]], ["c.ts", ["a.ts"]]], ["a.ts", "b.ts", "c.ts", "a.ts"]],
    ["a chain with a shared bottom", [["a.ts", ["b.ts", "c.ts"]], ["b.ts", ["c.ts"]], ["c.ts", []]], null],
  ] as [string, [string, string[]][], string[] | null][])("the loop finder on %s", (_, edges, expected) => {
    expect(findCycle(new Map(edges))).toEqual(expected);
  });

  it("sees the real imports, type-only ones among them", () => {
    const graph = libImports();
    expect(graph.get("index.ts")).toContain("store.ts");
    expect(graph.get("store.ts")).toEqual(expect.arrayContaining(["appearance.ts", "api.ts"]));
  });

  it("form no loop", () => {
    expect(findCycle(libImports())).toBeNull();
  });
});
