import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TaskSort } from "../lib/api";
import { TASK_SORT_OPTIONS } from "./task/taskList";
import { SortMenu } from "./SortMenu";

afterEach(cleanup);

function open(sort: TaskSort, descending: boolean) {
  const onChange = vi.fn();
  const onClose = vi.fn();
  render(
    <SortMenu anchor={{ x: 0, y: 0 }} options={TASK_SORT_OPTIONS} sort={sort} descending={descending} onClose={onClose} onChange={onChange} />,
  );
  return { onChange, onClose };
}

describe("SortMenu", () => {
  it.each([
    { from: "manual" as TaskSort, descending: false, pick: "По важности", want: ["importance", true] },
    { from: "importance" as TaskSort, descending: true, pick: "По названию", want: ["title", false] },
    { from: "title" as TaskSort, descending: true, pick: "По названию", want: ["title", true] },
    { from: "due" as TaskSort, descending: false, pick: "Сначала дальние", want: ["due", true] },
    { from: "created" as TaskSort, descending: true, pick: "Сначала старые", want: ["created", false] },
  ])("$from → $pick", ({ from, descending, pick, want }) => {
    const { onChange, onClose } = open(from, descending);
    fireEvent.click(screen.getByText(pick));
    expect(onChange).toHaveBeenCalledWith(...want);
    expect(onClose).toHaveBeenCalled();
  });

  it("offers no direction for manual order and marks the current direction otherwise", () => {
    open("manual", false);
    expect(screen.queryByText("От А до Я")).toBeNull();
    cleanup();
    open("title", true);
    expect(screen.getByRole("menuitemcheckbox", { name: /От Я до А/ }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("menuitemcheckbox", { name: /От А до Я/ }).getAttribute("aria-checked")).toBe("false");
  });
});
