// Shell client for events: subscribe to one of the shell's events; the unlisten function is idempotent.
import { requireBridge } from './bridge';

export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => Promise<void>> {
  const unlisten = await requireBridge().listen(event, handler);
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    await unlisten();
  };
}
