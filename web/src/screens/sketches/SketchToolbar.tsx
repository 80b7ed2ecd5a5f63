// The editor's tool bar: all twelve tools in their groups on wide screens; on phones the
// five most used ones and a menu of the rest.
import { type ComponentType, useState } from "react";
import {
  type IconProps, IconMoreHorizontal, IconToolArrow, IconToolDiamond, IconToolEllipse, IconToolEraser, IconToolFreehand,
  IconToolHand, IconToolImage, IconToolLine, IconToolRectangle, IconToolSelect, IconToolText, IconWand,
} from "../../components/icons";
import { MenuItem, PopoverMenu } from "../../components/ui/kit";
import { PHONE_TOOLS, TOOLS, type Tool, type ToolId, toolTitle } from "./tools";

export const TOOL_ICONS: Record<ToolId, ComponentType<IconProps>> = {
  selection: IconToolSelect,
  hand: IconToolHand,
  freedraw: IconToolFreehand,
  rectangle: IconToolRectangle,
  ellipse: IconToolEllipse,
  diamond: IconToolDiamond,
  arrow: IconToolArrow,
  line: IconToolLine,
  text: IconToolText,
  image: IconToolImage,
  eraser: IconToolEraser,
  laser: IconWand,
};

// The drawing keeps the focus, so its keys go on working.
const keepFocus = (e: React.PointerEvent) => e.preventDefault();

function ToolButton({ tool, active, showKey, onChoose }: { tool: Tool; active: boolean; showKey: boolean; onChoose: (id: ToolId) => void }) {
  const ToolIcon = TOOL_ICONS[tool.id];
  return (
    <button
      type="button"
      className={active ? "sk-tool on" : "sk-tool"}
      aria-label={toolTitle(tool)}
      title={toolTitle(tool)}
      aria-pressed={active}
      onPointerDown={keepFocus}
      onClick={() => onChoose(tool.id)}
    >
      <ToolIcon />
      {showKey && <span className="sk-tool-key" aria-hidden="true">{tool.key}</span>}
    </button>
  );
}

export function SketchToolbar({ active, narrow, onChoose }: { active: string; narrow: boolean; onChoose: (id: ToolId) => void }) {
  const [more, setMore] = useState<HTMLElement | null>(null);
  if (!narrow) {
    return (
      <div className="sk-tools" role="toolbar" aria-label="Инструменты">
        {TOOLS.map((t, i) => (
          <span key={t.id} className="sk-tool-slot">
            {i > 0 && TOOLS[i - 1].group !== t.group && <span className="sk-divider" />}
            <ToolButton tool={t} active={active === t.id} showKey onChoose={onChoose} />
          </span>
        ))}
      </div>
    );
  }
  const shown = TOOLS.filter((t) => PHONE_TOOLS.includes(t.id));
  const others = TOOLS.filter((t) => !PHONE_TOOLS.includes(t.id));
  const otherActive = others.some((t) => t.id === active);
  return (
    <div className="sk-tools phone" role="toolbar" aria-label="Инструменты">
      {shown.map((t) => <ToolButton key={t.id} tool={t} active={active === t.id} showKey={false} onChoose={onChoose} />)}
      <button
        type="button"
        className={otherActive ? "sk-tool on" : "sk-tool"}
        aria-label="Ещё инструменты"
        title="Ещё инструменты"
        aria-pressed={more !== null || otherActive}
        onPointerDown={keepFocus}
        onClick={(e) => setMore(more ? null : e.currentTarget)}
      >
        <IconMoreHorizontal />
      </button>
      {more && (
        <PopoverMenu anchor={more} label="Ещё инструменты" onClose={() => setMore(null)}>
          {others.map((t) => {
            const ToolIcon = TOOL_ICONS[t.id];
            return (
              <MenuItem key={t.id} icon={<ToolIcon />} onSelect={() => { setMore(null); onChoose(t.id); }}>
                {t.label}
              </MenuItem>
            );
          })}
        </PopoverMenu>
      )}
    </div>
  );
}
