// Test doubles for the layout's areas: each draws a marker and keeps the props App last gave it, so
// App's own behaviour is tested apart from the areas' looks.
import type { ComponentType } from 'react';

export const lastProps: Record<string, Record<string, unknown>> = {};

export function probe(name: string): ComponentType<Record<string, unknown>> {
  function Probe(props: Record<string, unknown>) {
    lastProps[name] = props;
    return <div data-area={name} />;
  }
  return Probe;
}

// The props App last handed the area, typed for calling its callbacks.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export const propsOf = (name: string): any => {
  const p = lastProps[name];
  if (!p) throw new Error(`${name} was not drawn`);
  return p;
};
