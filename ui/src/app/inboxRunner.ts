// Handles the shell's new-mail reports one account at a time. Accounts that report while another is
// handled wait in the order they reported, each once (so the queue never outgrows the account list),
// and none is dropped: a failure of one account does not stop the others.
export class InboxRunner {
  private running = false;
  private stopped = false;
  private readonly waiting = new Set<number>();

  constructor(private readonly handle: (accountId: number) => Promise<void>) {}

  arrived(accountId: number): Promise<void> {
    if (this.stopped) return Promise.resolve();
    this.waiting.add(accountId);
    return this.running ? Promise.resolve() : this.run();
  }

  stop(): void {
    this.stopped = true;
    this.waiting.clear();
  }

  get pending(): number[] {
    return [...this.waiting];
  }

  private async run(): Promise<void> {
    this.running = true;
    try {
      for (let next = this.take(); next !== null && !this.stopped; next = this.take()) {
        try {
          await this.handle(next);
        } catch {
          // That account waits for its next report or the next poll.
        }
      }
    } finally {
      this.running = false;
    }
  }

  private take(): number | null {
    const first = this.waiting.values().next();
    if (first.done) return null;
    this.waiting.delete(first.value);
    return first.value;
  }
}
