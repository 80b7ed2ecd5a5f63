// The screen header: one row in wide layout, two rows in narrow layout.
import type { ReactNode } from "react";
import { useNarrowScreen } from "../lib/screen";
import { useAppStore } from "../lib/store";
import { IconChevronLeft, IconSidebar } from "./icons";

export type HeaderBack = { label: string; onBack: () => void; caption?: string };

export function DrawerButton() {
  const narrow = useNarrowScreen();
  const setNavOpen = useAppStore((s) => s.setNavOpen);
  if (!narrow) return null;
  return (
    <button type="button" className="btn btn-ghost btn-icon" aria-label="Разделы" onClick={() => setNavOpen(true)}>
      <IconSidebar />
    </button>
  );
}

export type PageHeaderProps = {
  title: ReactNode;
  subtitle?: ReactNode;
  badge?: ReactNode;
  nav?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  back?: HeaderBack;
};

export function PageHeader({ title, subtitle, badge, nav, children, actions, back }: PageHeaderProps) {
  const narrow = useNarrowScreen();
  if (narrow) {
    return (
      <header className="head">
        <div className="head-row">
          {back ? (
            <button type="button" className="btn btn-ghost btn-icon" aria-label={back.label} onClick={back.onBack}>
              <IconChevronLeft />
            </button>
          ) : (
            <DrawerButton />
          )}
          <div className="head-title">
            {back?.caption ? <span className="head-caption">{back.caption}</span> : null}
            <h1 className="h-title">{title}</h1>
          </div>
          {badge}
          {actions ? (
            <>
              <span className="spacer" />
              {actions}
            </>
          ) : null}
        </div>
        {nav || children ? (
          <div className="head-row">
            {nav}
            {children ? (
              <>
                <span className="spacer" />
                {children}
              </>
            ) : null}
          </div>
        ) : null}
      </header>
    );
  }
  return (
    <header className="head">
      <DrawerButton />
      <div className="head-title">
        <h1 className="h-title">{title}</h1>
        {subtitle ? <span className="head-sub">{subtitle}</span> : null}
      </div>
      {badge}
      {nav}
      <span className="spacer" />
      {children}
      {actions}
    </header>
  );
}
