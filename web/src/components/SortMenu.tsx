// The sort menu of a list: its orders, then the two directions of the chosen one where it has them.
import { IconArrowDown, IconArrowUp } from "./icons";
import { MenuGroupLabel, MenuItem, MenuSeparator, PopoverMenu } from "./ui/kit";
import type { SortOption } from "./task/taskList";

export function SortMenu<S extends string>({
  anchor, options, sort, descending, onClose, onChange,
}: {
  anchor: HTMLElement | { x: number; y: number };
  options: readonly { sort: S; label: string; descendingByDefault: boolean; directions: SortOption["directions"] }[];
  sort: S;
  descending: boolean;
  onClose: () => void;
  onChange: (sort: S, descending: boolean) => void;
}) {
  const current = options.find((o) => o.sort === sort) ?? options[0];
  const choose = (next: S, desc: boolean) => {
    onChange(next, desc);
    onClose();
  };
  return (
    <PopoverMenu anchor={anchor} label="Сортировка" onClose={onClose}>
      <MenuGroupLabel>Сортировка</MenuGroupLabel>
      {options.map((o) => (
        <MenuItem
          key={o.sort}
          checked={o.sort === sort}
          onSelect={() => choose(o.sort, o.sort === sort ? descending : o.descendingByDefault)}
        >
          {o.label}
        </MenuItem>
      ))}
      {current.directions && (
        <>
          <MenuSeparator />
          <MenuItem icon={<IconArrowDown />} checked={descending} onSelect={() => choose(sort, true)}>
            {current.directions.descending}
          </MenuItem>
          <MenuItem icon={<IconArrowUp />} checked={!descending} onSelect={() => choose(sort, false)}>
            {current.directions.ascending}
          </MenuItem>
        </>
      )}
    </PopoverMenu>
  );
}
