// The icon set: line drawings on a 24-unit grid in the current text colour. Icons carry
// no text; the control around them holds the label.
import type { ReactNode, SVGProps } from "react";

export type IconProps = SVGProps<SVGSVGElement>;

export function Icon({ children, ...props }: IconProps & { children?: ReactNode }) {
  return (
    <svg
      className="ic"
      width={20}
      height={20}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.7}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      {...props}
    >
      {children}
    </svg>
  );
}

function icon(name: string, drawing: ReactNode, defaults: IconProps = {}) {
  const Component = (props: IconProps) => (
    <Icon {...defaults} {...props}>
      {drawing}
    </Icon>
  );
  Component.displayName = name;
  return Component;
}

const dots = (points: Array<[number, number]>) => (
  <g fill="currentColor" stroke="none">
    {points.map(([cx, cy]) => (
      <circle key={`${cx}-${cy}`} cx={cx} cy={cy} r={1.6} />
    ))}
  </g>
);

// Sections and navigation
export const IconHome = icon("IconHome", <><path d="M3.5 11 12 4l8.5 7" /><path d="M5.5 9.5V20h13V9.5" /><path d="M10 20v-5.5h4V20" /></>);
export const IconTimeline = icon("IconTimeline", <><path d="M5 3v18M12 3v18M19 3v18" /><rect x="3" y="6" width="4" height="5" rx="1.5" /><rect x="10" y="12" width="4" height="6" rx="1.5" /><rect x="17" y="8" width="4" height="4" rx="1.5" /></>);
export const IconCalendar = icon("IconCalendar", <><rect x="3.5" y="5" width="17" height="15.5" rx="3" /><path d="M3.5 10h17M8 3v4M16 3v4" /></>);
export const IconTasks = icon("IconTasks", <><path d="M10 6.5h10M10 12h10M10 17.5h10" /><path d="m4 6.5 1.3 1.3L7.5 5.5M4 12l1.3 1.3L7.5 11M4 17.5l1.3 1.3 2.2-2.3" /></>);
export const IconRoadmaps = icon("IconRoadmaps", <><rect x="3" y="3.5" width="8" height="6" rx="2" /><rect x="13" y="14.5" width="8" height="6" rx="2" /><path d="M7 9.5v5a3 3 0 0 0 3 3h3" /><path d="m11 15.5 2 2-2 2" /></>);
export const IconHabits = icon("IconHabits", <><rect x="3.5" y="3.5" width="17" height="17" rx="3.5" /><path d="M3.5 9.2h17M3.5 14.8h17M9.2 3.5v17M14.8 3.5v17" /><path d="m15.8 17.6 1.3 1.2 2-2.2" /></>);
const stopwatch = <><circle cx="12" cy="13.5" r="7.5" /><path d="M12 13.5V9.5M12 13.5l2.6 1.6M10 2.5h4M12 2.5V6" /></>;
export const IconFocus = icon("IconFocus", stopwatch);
export const IconTemplates = icon("IconTemplates", <><rect x="5" y="2.5" width="14" height="19" rx="3" /><path d="M8.5 8h7M8.5 12h7M8.5 16h4" /></>);
const sheetFold = "M5 5.5a2.5 2.5 0 0 1 2.5-2.5h9A2.5 2.5 0 0 1 19 5.5V15l-6 6H7.5A2.5 2.5 0 0 1 5 18.5Z";
export const IconNotes = icon("IconNotes", <><path d={sheetFold} /><path d="M13 21v-4a2 2 0 0 1 2-2h4M8.5 8h7M8.5 11.5h5" /></>);
export const IconNote = icon("IconNote", <><path d={sheetFold} /><path d="M13 21v-4a2 2 0 0 1 2-2h4" /></>);
const pencil = <path d="M15.5 4.5a2.1 2.1 0 0 1 3 3L8 18l-4 1 1-4Z" />;
export const IconSketches = icon("IconSketches", <>{pencil}<path d="M13.5 6.5l3 3M14 20h6" /></>);
export const IconEdit = icon("IconEdit", <>{pencil}<path d="M13.5 6.5l3 3M14 20h6" /></>);
export const IconPencil = icon("IconPencil", <>{pencil}<path d="M13.5 6.5l3 3" /></>);
export const IconSettings = icon("IconSettings", <><circle cx="12" cy="12" r="3" /><path d="M12 2.8v2.4M12 18.8v2.4M4.2 7.5l2.1 1.2M17.7 15.3l2.1 1.2M4.2 16.5l2.1-1.2M17.7 8.7l2.1-1.2" /><circle cx="12" cy="12" r="7" /></>);
export const IconSidebar = icon("IconSidebar", <><rect x="3" y="4.5" width="18" height="15" rx="3" /><path d="M9 4.5v15" /></>);
export const IconGrip = icon("IconGrip", dots([[9, 6], [15, 6], [9, 12], [15, 12], [9, 18], [15, 18]]));

// Actions
export const IconPlus = icon("IconPlus", <path d="M12 5v14M5 12h14" />);
export const IconIncrease = icon("IconIncrease", <><circle cx="12" cy="12" r="8.5" /><path d="M12 8.5v7M8.5 12h7" /></>);
export const IconDecrease = icon("IconDecrease", <><circle cx="12" cy="12" r="8.5" /><path d="M8.5 12h7" /></>);
export const IconMinus = icon("IconMinus", <path d="M5 12h14" />);
export const IconCheck = icon("IconCheck", <path d="m5 12.5 4.5 4.5L19 7.5" />);
export const IconCheckBold = icon("IconCheckBold", <path d="m5 12.5 4.5 4.5L19 7.5" />, { strokeWidth: 2.4 });
export const IconCheckAll = icon("IconCheckAll", <><path d="m2.5 12.5 4.5 4.5 9.5-9.5" /><path d="m11.5 16 1 1 9-9.5" /></>);
export const IconClose = icon("IconClose", <path d="M6 6l12 12M18 6 6 18" />);
export const IconDelete = icon("IconDelete", <><path d="M4 7h16M9.5 7V4.5h5V7" /><path d="M6 7l1 12.5A1.5 1.5 0 0 0 8.5 21h7a1.5 1.5 0 0 0 1.5-1.5L18 7" /><path d="M10 11v6M14 11v6" /></>);
export const IconDuplicate = icon("IconDuplicate", <><rect x="8" y="8" width="12.5" height="12.5" rx="2.5" /><path d="M16 8V5.5A2 2 0 0 0 14 3.5H5.5a2 2 0 0 0-2 2V14a2 2 0 0 0 2 2H8" /><path d="M14.25 11.5v5.5M11.5 14.25h5.5" /></>);
export const IconCopy = icon("IconCopy", <><rect x="8" y="8" width="12.5" height="12.5" rx="2.5" /><path d="M16 8V5.5A2 2 0 0 0 14 3.5H5.5a2 2 0 0 0-2 2V14a2 2 0 0 0 2 2H8" /></>);
export const IconSearch = icon("IconSearch", <><circle cx="10.5" cy="10.5" r="6.5" /><path d="m15.5 15.5 5 5" /></>);
export const IconZoomIn = icon("IconZoomIn", <><circle cx="10.5" cy="10.5" r="6.5" /><path d="m15.5 15.5 5 5M10.5 7.5v6M7.5 10.5h6" /></>);
export const IconFitAll = icon("IconFitAll", <path d="M4 9V5.5A1.5 1.5 0 0 1 5.5 4H9M15 4h3.5A1.5 1.5 0 0 1 20 5.5V9M20 15v3.5a1.5 1.5 0 0 1-1.5 1.5H15M9 20H5.5A1.5 1.5 0 0 1 4 18.5V15" />);
export const IconUndo = icon("IconUndo", <><path d="M9 14 4 9l5-5" /><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11" /></>);
export const IconRedo = icon("IconRedo", <><path d="m15 14 5-5-5-5" /><path d="M20 9H9.5a5.5 5.5 0 0 0 0 11H13" /></>);
export const IconReset = icon("IconReset", <><path d="M4 12a8 8 0 1 0 2.4-5.7" /><path d="M4 4v4.5h4.5" /></>);
export const IconRefresh = icon("IconRefresh", <><path d="M20 12a8 8 0 0 1-14.2 5M4 12A8 8 0 0 1 18.2 7" /><path d="M18.5 3v4.5H14M5.5 21v-4.5H10" /></>);
export const IconExport = icon("IconExport", <><path d="M12 3.5v11M7.5 10l4.5 4.5 4.5-4.5" /><path d="M4.5 19.5h15" /></>);
export const IconArchive = icon("IconArchive", <><rect x="3" y="4" width="18" height="4.5" rx="1.5" /><path d="M5 8.5V18a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8.5M10 12.5h4" /></>);
export const IconSave = icon("IconSave", <><path d="M5 3.5h11l3.5 3.5v11.5a2 2 0 0 1-2 2h-11a2 2 0 0 1-2-2V5.5a2 2 0 0 1 2-2Z" /><path d="M8 3.5v5h7v-5M8 20.5v-6h8v6" /></>);
export const IconHistory = icon("IconHistory", <><path d="M4 12a8 8 0 1 0 2.4-5.7L4 8.5" /><path d="M4 4v4.5h4.5M12 8v4.5l3 2" /></>);
export const IconAttach = icon("IconAttach", <path d="m20 11.5-7.8 7.8a5 5 0 0 1-7.1-7.1l8.1-8.1a3.4 3.4 0 0 1 4.8 4.8l-8.1 8.1a1.7 1.7 0 0 1-2.4-2.4l7.5-7.5" />);
export const IconPin = icon("IconPin", <><path d="M9 3.5h6l-1 6 3.5 3.5h-11L10 9.5Z" /><path d="M12 13v7.5" /></>);
const folder = "M3.5 7a2 2 0 0 1 2-2h4l2 2.5h7a2 2 0 0 1 2 2V17.5a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2Z";
export const IconFolder = icon("IconFolder", <path d={folder} />);
export const IconFolderAdd = icon("IconFolderAdd", <><path d={folder} /><path d="M12 10.5v6M9 13.5h6" /></>);
export const IconMoveToFolder = icon("IconMoveToFolder", <><path d={folder} /><path d="M8.5 13.5h6.5M12.5 11l2.5 2.5-2.5 2.5" /></>);
export const IconSelectMany = icon("IconSelectMany", <><rect x="3.5" y="3.5" width="7" height="7" rx="2" /><rect x="13.5" y="13.5" width="7" height="7" rx="2" /><path d="m5.3 7 1.3 1.3L9 5.8M15.3 17l1.3 1.3 2.4-2.5M13.5 7h7M3.5 17h7" /></>);
export const IconSort = icon("IconSort", <><path d="M7 4v16M3.5 16.5 7 20l3.5-3.5" /><path d="M17 20V4M13.5 7.5 17 4l3.5 3.5" /></>);
export const IconExpandVertical = icon("IconExpandVertical", <><path d="M4 12h16" /><path d="M12 3v6M9.5 5.5 12 3l2.5 2.5M12 21v-6M9.5 18.5 12 21l2.5-2.5" /></>);
export const IconPullIn = icon("IconPullIn", <><path d="M9 4H5.5A1.5 1.5 0 0 0 4 5.5v13A1.5 1.5 0 0 0 5.5 20H9" /><path d="M20 12H9M12.5 8.5 9 12l3.5 3.5" /></>);
export const IconUse = icon("IconUse", <path d="M8.5 5.5v13L17 12Z" />);
export const IconEye = icon("IconEye", <><path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12Z" /><circle cx="12" cy="12" r="3" /></>);
export const IconKey = icon("IconKey", <><circle cx="8" cy="15" r="4.5" /><path d="m11.3 11.7 8.2-8.2M16.5 6.5l2.5 2.5M14 9l2 2" /></>);
export const IconLock = icon("IconLock", <><rect x="4.5" y="10.5" width="15" height="10" rx="2.5" /><path d="M8 10.5V7.5a4 4 0 0 1 8 0v3M12 14.5v2" /></>);
export const IconSignOut = icon("IconSignOut", <><path d="M13 4H6a1 1 0 0 0-1 1v14a1 1 0 0 0 1 1h7" /><path d="M10 12h10M16.5 8.5 20 12l-3.5 3.5" /></>);

// Direction and overflow marks
export const IconChevronDown = icon("IconChevronDown", <path d="m7 10 5 5 5-5" />);
export const IconChevronDownWide = icon("IconChevronDownWide", <path d="m4 9.5 8 6 8-6" />);
export const IconChevronLeft = icon("IconChevronLeft", <path d="m14.5 6-6 6 6 6" />);
export const IconChevronRight = icon("IconChevronRight", <path d="m9.5 6 6 6-6 6" />);
export const IconChevronNext = icon("IconChevronNext", <path d="m6.5 6 6 6-6 6M12.5 6l6 6-6 6" />);
export const IconArrowDown = icon("IconArrowDown", <path d="M12 4.5v15M6 13.5l6 6 6-6" />);
export const IconArrowUp = icon("IconArrowUp", <path d="M12 19.5v-15M6 10.5l6-6 6 6" />);
export const IconMoreVertical = icon("IconMoreVertical", dots([[12, 5.5], [12, 12], [12, 18.5]]));
export const IconMoreHorizontal = icon("IconMoreHorizontal", dots([[5.5, 12], [12, 12], [18.5, 12]]));

// Time, tasks and sessions
export const IconSchedule = icon("IconSchedule", <><circle cx="12" cy="12" r="8.5" /><path d="M12 7.5V12l3 2" /></>);
export const IconTime = icon("IconTime", <><circle cx="12" cy="12" r="8" /><path d="M12 8v4h3.5" /></>);
export const IconClock = icon("IconClock", <><circle cx="12" cy="12" r="8" /><path d="M12 7.5V12l-2.5 2.5" /></>);
export const IconCalendarAdd = icon("IconCalendarAdd", <><rect x="3.5" y="5" width="17" height="15.5" rx="3" /><path d="M3.5 10h17M8 3v4M16 3v4M12 12.5v5M9.5 15h5" /></>);
export const IconDeadline = icon("IconDeadline", <><path d="M5.5 21V3.5" /><path d="M5.5 4.5h11l-2.5 4 2.5 4h-11" /></>);
export const IconRepeat = icon("IconRepeat", <><path d="M4 11V9.5A3.5 3.5 0 0 1 7.5 6H19M16 3l3 3-3 3" /><path d="M20 13v1.5a3.5 3.5 0 0 1-3.5 3.5H5M8 21l-3-3 3-3" /></>);
export const IconStreak = icon("IconStreak", <path d="M12 21a6.5 6.5 0 0 0 6.5-6.5c0-4.5-4-6.5-4.5-11-2.5 2-3.5 4.5-3.5 6.5-1.2-.6-2-1.8-2.2-3.2-1.7 1.6-2.8 4.1-2.8 7.7A6.5 6.5 0 0 0 12 21Z" />, { width: 14, height: 14 });
export const IconPlay = icon("IconPlay", <path d="M7 4.5v15L19.5 12Z" />);
export const IconPause = icon("IconPause", <path d="M8.5 5v14M15.5 5v14" />);
export const IconStop = icon("IconStop", <rect x="6" y="6" width="12" height="12" rx="2.5" />);
export const IconStopwatch = icon("IconStopwatch", stopwatch);
export const IconWind = icon("IconWind", <><path d="M3 8h11a2.5 2.5 0 1 0-2.5-2.5" /><path d="M3 12h15.5a2.5 2.5 0 1 1-2.5 2.5" /><path d="M3 16h7" /></>);
const diamond = <path d="M12 3 21 12 12 21 3 12Z" />;
export const IconMilestone = icon("IconMilestone", diamond);
export const IconRun = icon("IconRun", <><rect x="5" y="2.5" width="14" height="19" rx="3" strokeDasharray="2.5 2.5" /><path d="M8.5 8h7M8.5 12h7M8.5 16h4" /></>);
export const IconSheetCheck = icon("IconSheetCheck", <><rect x="5" y="2.5" width="14" height="19" rx="3" /><path d="m8.5 12.5 2.5 2.5 4.5-5" /></>);
export const IconInfo = icon("IconInfo", <><circle cx="12" cy="12" r="8.5" /><path d="M12 11v5.5M12 7.8v.2" /></>);
export const IconWarning = icon("IconWarning", <><path d="M10.3 4.2 2.8 17.5A2 2 0 0 0 4.5 20.5h15a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0Z" /><path d="M12 9.5v4.5M12 17v.2" /></>);
export const IconDesktop = icon("IconDesktop", <><rect x="2.5" y="4" width="19" height="12.5" rx="2.5" /><path d="M9 20.5h6M12 16.5v4" /></>);
export const IconPhone = icon("IconPhone", <><rect x="6.5" y="2.5" width="11" height="19" rx="2.5" /><path d="M11 18.5h2" /></>);

// Drawing tools and styles
export const IconToolSelect = icon("IconToolSelect", <path d="M6 3.5 18.5 12l-5.5 1.5-2.5 5.5Z" />);
export const IconToolHand = icon("IconToolHand", <path d="M8 12V6a1.5 1.5 0 0 1 3 0v5M11 11V4.5a1.5 1.5 0 0 1 3 0V11M14 11V6a1.5 1.5 0 0 1 3 0v7.5a7 7 0 0 1-7 7 6 6 0 0 1-5-2.7L3.5 14a1.5 1.5 0 0 1 2.5-1.8L8 15" />);
export const IconToolFreehand = icon("IconToolFreehand", <path d="M3.5 17c2-4 4-9 6-9s.5 8 3 8 3.5-6 5.5-6 1.5 3 2.5 3" />);
export const IconToolRectangle = icon("IconToolRectangle", <rect x="4" y="5.5" width="16" height="13" rx="2.5" />);
export const IconToolEllipse = icon("IconToolEllipse", <ellipse cx="12" cy="12" rx="8.5" ry="6.5" />);
export const IconToolDiamond = icon("IconToolDiamond", diamond);
export const IconToolArrow = icon("IconToolArrow", <path d="M5 19 19 5M10 5h9v9" />);
export const IconToolLine = icon("IconToolLine", <path d="M5 19 19 5" />);
export const IconToolText = icon("IconToolText", <path d="M5 6V4.5h14V6M12 4.5v15M9 19.5h6" />);
export const IconToolImage = icon("IconToolImage", <><rect x="3.5" y="4.5" width="17" height="15" rx="2.5" /><circle cx="9" cy="10" r="1.8" /><path d="m20.5 16-5-5-9 8.5" /></>);
export const IconToolEraser = icon("IconToolEraser", <><path d="M8.5 20 3.8 15.3a1.8 1.8 0 0 1 0-2.6L12.7 3.8a1.8 1.8 0 0 1 2.6 0l4.9 4.9a1.8 1.8 0 0 1 0 2.6L11 20Z" /><path d="M8.5 20H20M7.5 9 15 16.5" /></>);
export const IconWand = icon("IconWand", <><path d="M4 20 15 9M13 7l4 4" /><path d="M17.5 3v3M16 4.5h3M20.5 8.5v2M19.5 9.5h2M8.5 3.5v2M7.5 4.5h2" /></>);
export const IconFillHatch = icon("IconFillHatch", <><rect x="4" y="4" width="16" height="16" rx="2.5" /><path d="M4 12 12 4M4 19 19 4M11 20l9-9" /></>);
export const IconFillCrossHatch = icon("IconFillCrossHatch", <><rect x="4" y="4" width="16" height="16" rx="2.5" /><path d="M4 12 12 4M4 19 19 4M11 20l9-9M12 20 4 12M19 20 4 5M20 13l-9-9" /></>);
export const IconFillSolid = icon("IconFillSolid", <rect x="4" y="4" width="16" height="16" rx="2.5" fill="currentColor" />);
export const IconSendToBack = icon("IconSendToBack", <><rect x="9" y="9" width="11" height="11" rx="2" strokeDasharray="2.5 2" /><path d="M15 9V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h3" /></>);
export const IconBringToFront = icon("IconBringToFront", <><rect x="9" y="9" width="11" height="11" rx="2" /><path d="M15 9V6a2 2 0 0 0-2-2H6a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h3" /></>);

export function IconTextAlign({ side = "left", ...props }: IconProps & { side?: "left" | "center" | "right" }) {
  const short = { left: "M4 10h10M4 18h10", center: "M7 10h10M7 18h10", right: "M10 10h10M10 18h10" }[side];
  return (
    <Icon {...props}>
      <path d="M4 6h16M4 14h16" />
      <path d={short} />
    </Icon>
  );
}

export function IconStrokeWidth({ width = 1.7, dash, ...props }: IconProps & { width?: number; dash?: string }) {
  return (
    <Icon {...props}>
      <path d="M4 12h16" strokeWidth={width} strokeDasharray={dash} />
    </Icon>
  );
}

export function IconSloppiness({ level = 0, ...props }: IconProps & { level?: 0 | 1 | 2 }) {
  const d = ["M4 15 20 9", "M4 15c4-1 4-6 8-6s4 4 8 0", "M4 15l3-4 2 3 3-5 2 4 3-4 3 2"][level];
  return (
    <Icon {...props}>
      <path d={d} />
    </Icon>
  );
}
