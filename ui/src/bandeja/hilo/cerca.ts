// Whether an element is near the thread's visible area. Media read their files only while near it, so that a long
// thread holds the files of what the owner can see and the cache keeps only recent ones for scrolling back.

import { createContext, useContext, useEffect, useState, type RefObject } from "react";

/** The thread's scroll area, the root the media measure their distance against. */
export const ContextoArea = createContext<RefObject<HTMLElement | null> | null>(null);

export function useCerca(elemento: RefObject<HTMLElement | null>, margen: string): boolean {
  const area = useContext(ContextoArea);
  // Where nearness cannot be observed, everything counts as near.
  const [cerca, setCerca] = useState(() => typeof IntersectionObserver === "undefined");
  useEffect(() => {
    const el = elemento.current;
    if (!el || typeof IntersectionObserver === "undefined") return;
    const observador = new IntersectionObserver(
      (entradas) => {
        const ultima = entradas[entradas.length - 1];
        if (ultima) setCerca(ultima.isIntersecting);
      },
      { root: area?.current ?? null, rootMargin: margen },
    );
    observador.observe(el);
    return () => observador.disconnect();
  }, [elemento, area, margen]);
  return cerca;
}
