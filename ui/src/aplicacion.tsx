// The application root under the providers: the update gate around the frame, the quit confirmation beside it, and
// the settings window.

import { AnfitrionActualizacion } from "./actualizacion/Anfitrion";
import { AnfitrionAjustes } from "./ajustes/Anfitrion";
import { Marco, type PropsMarco } from "./marco/Marco";

export function Aplicacion(props: PropsMarco) {
  return (
    <AnfitrionActualizacion acciones={props.acciones} escuchar={props.escuchar}>
      <Marco {...props} />
      <AnfitrionAjustes acciones={props.acciones} />
    </AnfitrionActualizacion>
  );
}
