// Last measured heights of letter frames by message id, so a re-created frame starts at its height.

export const FRAME_HEIGHT_CACHE_SIZE = 1000;

const heights = new Map<number, number>();

// A write moves the key to the newest place; beyond the limit the oldest write is forgotten.
export function rememberFrameHeight(key: number, height: number): void {
  heights.delete(key);
  heights.set(key, height);
  if (heights.size > FRAME_HEIGHT_CACHE_SIZE) heights.delete(heights.keys().next().value!);
}

// Reading leaves the order alone.
export function rememberedFrameHeight(key: number): number | undefined {
  return heights.get(key);
}

export function forgetFrameHeights(): void {
  heights.clear();
}
