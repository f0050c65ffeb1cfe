// The settings dialog's building blocks: a group under its heading, and one setting with its control.
import type { ReactNode } from 'react';

export function SettingsGroup({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="settings-group" aria-label={title}>
      <div className="settings-h">{title}</div>
      {children}
    </section>
  );
}

export function SettingRow({ label, desc, children }: { label: string; desc: string; children: ReactNode }) {
  return (
    <div className="toggle-row">
      <div className="toggle-row-text">
        <span className="toggle-row-label">{label}</span>
        <span className="toggle-row-desc">{desc}</span>
      </div>
      {children}
    </div>
  );
}
