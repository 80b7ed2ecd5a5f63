// @vitest-environment node
// The import-direction rule resolves each import to a file before it judges it; an import it
// cannot resolve passes unjudged. These cases keep it resolving and judging the real tree.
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
