// The application root under the providers: where the quit-confirmation host and the update gate will wrap the
// frame.

import { Marco, type PropsMarco } from "./marco/Marco";

export function Aplicacion(props: PropsMarco) {
  return <Marco {...props} />;
}
