// A round avatar with the correspondent's initials on a colour of their own.
import { avatarColor, avatarInitials } from './avatar';

export interface AvatarProps {
  name: string | null | undefined;
  email?: string | null;
  size?: number;
  className?: string;
}

export function Avatar({ name, email, size, className }: AvatarProps) {
  const colourSource = email ? email : (name ?? '');
  const style = {
    background: avatarColor(colourSource),
    ...(size ? { width: size, height: size, fontSize: Math.max(10, Math.round(size * 0.36)) } : {}),
  };
  return (
    <div className={className ? `chat-avatar ${className}` : 'chat-avatar'} aria-hidden="true" style={style}>
      {avatarInitials(name, email)}
    </div>
  );
}
