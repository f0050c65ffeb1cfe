// Column widths: the drag clamps, and the fit that keeps the conversation usable in a narrow window.

export const RAIL_WIDTH = 68;
export const LIST_RANGE = [240, 520] as const;
export const INFO_RANGE = [240, 560] as const;
// The conversation column keeps at least this much while the window is wide enough for it.
export const CONVERSATION_MIN = 300;
// Resizers overlap their neighbours; each takes 5px less its negative margins.
const RESIZER_SPACE = 1;

export const clamp = (v: number, [lo, hi]: readonly [number, number]) => Math.min(hi, Math.max(lo, v));

export type ResizeSide = 'list' | 'info';

// The width a drag gives its column: the list grows to the right, the info panel to the left.
export function dragWidth(side: ResizeSide, startWidth: number, dx: number): number {
  return side === 'list' ? clamp(startWidth + dx, LIST_RANGE) : clamp(startWidth - dx, INFO_RANGE);
}

// The widths drawn in a window of this width: the info panel gives way first, then the list, never
// below their minimums.
export function fitColumns(
  list: number, info: number, infoShown: boolean, windowWidth: number,
): { list: number; info: number } {
  let l = clamp(list, LIST_RANGE);
  let i = clamp(info, INFO_RANGE);
  const spare = () => windowWidth - RAIL_WIDTH - l - (infoShown ? i + RESIZER_SPACE : 0) - RESIZER_SPACE - CONVERSATION_MIN;
  if (infoShown && spare() < 0) i = Math.max(INFO_RANGE[0], i + spare());
  if (spare() < 0) l = Math.max(LIST_RANGE[0], l + spare());
  return { list: l, info: i };
}
