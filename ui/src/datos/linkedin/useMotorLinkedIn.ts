// The application root starts the page's LinkedIn engine once and stops it when the root goes away.

import { useEffect } from "react";

import { usePuertos } from "../puertos";
import { motorLinkedInDe } from "./puerto";

export function useMotorLinkedIn(): void {
  const puertos = usePuertos();
  useEffect(() => (puertos ? motorLinkedInDe(puertos).iniciar() : undefined), [puertos]);
}
