// The delivery registry for the thread: the thread subscribes for its conversation and gets the owner's saved
// sends, in order, including those confirmed before it subscribed.

import { createContext, useContext } from "react";

import type { Entregas } from "./entregas";

export const ContextoEntregas = createContext<Entregas | null>(null);

export function useEntregas(): Entregas | null {
  return useContext(ContextoEntregas);
}
