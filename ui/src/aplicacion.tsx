// The application root under the providers: the update gate around the frame, the quit confirmation beside it, the
// settings window, the screens of the "operacion", "probar", "orvia" and "feedback" areas, the desktop notices and the
// LinkedIn engine.

import { AnfitrionActualizacion } from "./actualizacion/Anfitrion";
import { AnfitrionAjustes } from "./ajustes/Anfitrion";
import { useAvisosEscritorio } from "./bandeja/avisos/useAvisos";
import { Bandeja } from "./bandeja/Bandeja";
import { useMotorLinkedIn } from "./datos/linkedin/useMotorLinkedIn";
import { AnfitrionFeedback } from "./feedback/Anfitrion";
import { AnfitrionOrvia } from "./orvia/Anfitrion";
import { Marco, type PropsMarco } from "./marco/Marco";
import { AnfitrionProbar } from "./probar/Anfitrion";

export function Aplicacion(props: PropsMarco) {
  useAvisosEscritorio(props.escuchar);
  useMotorLinkedIn();
  return (
    <AnfitrionActualizacion acciones={props.acciones} escuchar={props.escuchar}>
      <Marco
        {...props}
        pantallas={{
          operacion: <Bandeja escuchar={props.escuchar} />,
          probar: <AnfitrionProbar />,
          orvia: <AnfitrionOrvia />,
          feedback: <AnfitrionFeedback />,
          ...props.pantallas,
        }}
      />
      <AnfitrionAjustes acciones={props.acciones} escuchar={props.escuchar} />
    </AnfitrionActualizacion>
  );
}
