// The application root under the providers: where the quit-confirmation host, the update gate and the frame will
// mount. It already sends the ready report that the frame owes after its first mount.

import { useInformeListo } from "./informeListo";
import { usePuertos } from "./datos/puertos";

export function Aplicacion(): null {
  useInformeListo(usePuertos()?.invocar ?? null);
  return null;
}
