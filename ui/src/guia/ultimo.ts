// The latest value of something a callback or an effect reads later, without re-running the effect when it changes.

import { useLayoutEffect, useRef, type MutableRefObject } from "react";

export function useUltimo<T>(valor: T): MutableRefObject<T> {
  const ref = useRef(valor);
  useLayoutEffect(() => {
    ref.current = valor;
  });
  return ref;
}
