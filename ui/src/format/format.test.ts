import { describe, expect, it } from 'vitest';
import { FORMAT_CASES, FORMAT_NOW, FORMAT_ZONE } from './cases';

describe('formatters (ru-RU, fixed clock)', () => {
  it('run in the fixed zone', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe(FORMAT_ZONE);
  });

  it.each(FORMAT_CASES)('$name', ({ run, want }) => {
    expect(run(new Date(FORMAT_NOW))).toBe(want);
  });
});
