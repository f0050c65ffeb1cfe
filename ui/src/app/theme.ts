// Writes the resolved theme and the density onto the root element and follows the system's scheme.
import { useLayoutEffect } from 'react';
import type { Density, Theme } from '../api/records';

const DARK_QUERY = '(prefers-color-scheme: dark)';

export function resolveTheme(theme: Theme, systemDark: boolean): 'light' | 'dark' {
  if (theme === 'system') return systemDark ? 'dark' : 'light';
  return theme;
}

export function useThemeAttributes(theme: Theme, density: Density): void {
  useLayoutEffect(() => {
    const root = document.documentElement;
    const media = typeof window.matchMedia === 'function' ? window.matchMedia(DARK_QUERY) : null;
    const apply = () => {
      root.setAttribute('data-theme', resolveTheme(theme, media?.matches ?? false));
      root.setAttribute('data-density', density);
    };
    apply();
    media?.addEventListener('change', apply);
    return () => media?.removeEventListener('change', apply);
  }, [theme, density]);
}
