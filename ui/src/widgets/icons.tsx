// Line icons: inline SVG drawn with the current text colour, hidden from assistive technology.
import type { CSSProperties, JSX, ReactNode } from 'react';

export interface IconProps {
  size?: number;
  style?: CSSProperties;
  className?: string;
}

export type IconComp = (props: IconProps) => JSX.Element;

export function makeIcon(drawing: ReactNode, viewBox = '0 0 16 16'): IconComp {
  function Icon({ size = 16, style, className }: IconProps) {
    return (
      <svg width={size} height={size} viewBox={viewBox} fill="none" stroke="currentColor" strokeWidth={1.5}
        strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" focusable="false" style={style} className={className}>
        {drawing}
      </svg>
    );
  }
  return Icon;
}

export const SearchIcon = makeIcon(<><circle cx="7" cy="7" r="4.5" /><path d="M10.5 10.5 14 14" /></>);
export const PlusIcon = makeIcon(<path d="M8 3v10M3 8h10" />);
export const CloseIcon = makeIcon(<path d="M4 4l8 8M12 4l-8 8" />);
export const CheckIcon = makeIcon(<path d="M3 8.5 6.5 12 13 4.5" />);
export const SendIcon = makeIcon(<path d="M2.5 8 13.5 2.5 11 13.5 7.5 9.5zM7.5 9.5l6-7" />);
export const PaperclipIcon = makeIcon(
  <path d="M14.5 9.5 9 15a3.5 3.5 0 0 1-5-5l6.5-6.5a2.3 2.3 0 0 1 3.3 3.3L7.5 13a1.1 1.1 0 0 1-1.6-1.6L11.5 6" />,
  '0 0 20 20',
);
export const SettingsIcon = makeIcon(
  <><circle cx="8" cy="8" r="2.2" /><path d="M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4" /></>,
);
export const ChevronDownIcon = makeIcon(<path d="M4 6l4 4 4-4" />);
export const ChevronLeftIcon = makeIcon(<path d="M10 4 6 8l4 4" />);
export const ArrowDownIcon = makeIcon(<path d="M8 3v10M4 9l4 4 4-4" />);
export const PinIcon = makeIcon(<path d="M6 2.5h4M7 2.5v4L4.5 9h7L9 6.5v-4M8 9v4.5" />);
export const BellOffIcon = makeIcon(
  <path d="M4.5 11.5V7a3.5 3.5 0 0 1 5.6-2.8M11.5 7v4.5h1.5M3 11.5h5M6.5 13.5a1.5 1.5 0 0 0 3 0M2.5 2.5l11 11" />,
);
export const ArchiveIcon = makeIcon(<><rect x="2" y="3" width="12" height="3" rx="1" /><path d="M3 6v7h10V6M6.5 9h3" /></>);
export const TrashIcon = makeIcon(<path d="M2.5 4.5h11M6 4.5V3h4v1.5M4 4.5l.7 9h6.6l.7-9M6.8 7v4M9.2 7v4" />);
export const MailIcon = makeIcon(<><rect x="2" y="3.5" width="12" height="9" rx="1.5" /><path d="M2.5 4.5 8 9l5.5-4.5" /></>);
export const ChatBubbleIcon = makeIcon(<path d="M3 3h10a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1H7l-3 2.5V11H3a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z" />);
export const FileIcon = makeIcon(<path d="M4 1.5h5l3 3v10H4zM9 1.5v3h3" />);
export const ImageIcon = makeIcon(<><rect x="2" y="3" width="12" height="10" rx="1" /><circle cx="6" cy="6.5" r="1" /><path d="M2.5 12l4-4 3 3 2-2 2.5 2.5" /></>);
export const InfoIcon = makeIcon(<><circle cx="8" cy="8" r="6" /><path d="M8 7.5V11M8 5h0" /></>);
export const SyncIcon = makeIcon(<path d="M13 6a5 5 0 0 0-9-1.5M3 2.5v2h2M3 10a5 5 0 0 0 9 1.5M13 13.5v-2h-2" />);
export const SparkleIcon = makeIcon(<path d="M6 2l1 3 3 1-3 1-1 3-1-3-3-1 3-1zM12 9l.6 1.4L14 11l-1.4.6L12 13l-.6-1.4L10 11l1.4-.6z" />);
export const CodeIcon = makeIcon(<path d="M5.5 4.5 2 8l3.5 3.5M10.5 4.5 14 8l-3.5 3.5" />);
export const ArrowRightIcon = makeIcon(<path d="M3 8h10M9 4l4 4-4 4" />);
export const ShieldIcon = makeIcon(<path d="M8 1.5 13 3.5v4c0 3-2.2 5.5-5 7-2.8-1.5-5-4-5-7v-4z" />);
export const GroupIcon = makeIcon(<><circle cx="6" cy="5.5" r="2.2" /><path d="M2 13c0-2.2 1.8-3.8 4-3.8s4 1.6 4 3.8M10.5 3.5a2.2 2.2 0 0 1 0 4.2M11.5 9.5c1.5.4 2.5 1.7 2.5 3.5" /></>);
export const LayersIcon = makeIcon(<path d="M8 2 14 5 8 8 2 5zM2 8l6 3 6-3M2 11l6 3 6-3" />);
