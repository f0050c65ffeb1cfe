// The unread counter: nothing at zero, "99+" above 99.

export const badgeText = (count: number): string => (count > 99 ? '99+' : String(count));

export function UnreadBadge({ count, muted = false }: { count: number; muted?: boolean }) {
  if (count <= 0) return null;
  return <span className={muted ? 'badge muted' : 'badge'}>{badgeText(count)}</span>;
}
