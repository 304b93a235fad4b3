// The application root under the providers: the frame, with the settings window beside it.

import { AnfitrionAjustes } from "./ajustes/Anfitrion";
import { Marco, type PropsMarco } from "./marco/Marco";

export function Aplicacion(props: PropsMarco) {
  return (
    <>
      <Marco {...props} />
      <AnfitrionAjustes acciones={props.acciones} />
    </>
  );
}
