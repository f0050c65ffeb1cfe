// The sandboxed frame that shows a letter's HTML; letter HTML goes nowhere else.
import type { MailApi } from '../api/mailApi';
import type { MessageDto } from '../api/records';

export interface MailFrameProps {
  mail: MailApi;
  message: MessageDto;
  html: string;
  loadRemoteImages: boolean;
}

export function MailFrame(_props: MailFrameProps) {
  return null;
}
