// Adding a script to the page on demand, for the large libraries the first screen does not need.

/**
 * Appends a script element for `src` and resolves once it has run; rejects when it fails to load,
 * with the element left in place for the caller to keep or remove.
 */
export function addScript(
  src: string,
  options: { module?: boolean; parent?: HTMLElement } = {},
): Promise<HTMLScriptElement> {
  return new Promise<HTMLScriptElement>((resolve, reject) => {
    const script = document.createElement('script');
    if (options.module) script.type = 'module';
    else script.async = true;
    script.src = src;
    script.addEventListener('load', () => resolve(script));
    script.addEventListener('error', () => reject(script));
    (options.parent ?? document.head).appendChild(script);
  });
}
