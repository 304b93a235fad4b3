import type { ContenidoAyuda } from "./tipos";

export const it: ContenidoAyuda = {
  titulo: "Guida di Tirsa Dulvo",
  introduccion:
    "Un corso breve per far rispondere l'agente, le soluzioni ai problemi più comuni e le risposte alle domande più frequenti.",
  duracion: "Corso base, circa 25 minuti",
  interfaz: {
    contenido: "Contenuto del corso",
    progreso: "I tuoi progressi",
    leccion: "Lezione",
    anterior: "Precedente",
    siguiente: "Successiva",
    marcar: "Segna come completata",
    completada: "Completata: annulla",
    resultado: "Come sai che è andata bene",
    consejo: "Consiglio",
    ejemplo: "Esempio",
    situacion: "La situazione",
    comoTermina: "Come finisce",
    antes: "Prima",
    ahora: "Con Tirsa Dulvo",
    glosario: "Glossario",
    glosarioIntro: "Le parole che vedrai nell'app e cosa significano.",
    cursoCompleto: "Hai finito il corso! Ora sai tutto quello che serve per lavorare con il tuo agente.",
    buscar: "Cerca nella guida",
    buscarEjemplo: "Per esempio: WhatsApp, documento, e-mail",
    limpiarBusqueda: "Cancella la ricerca",
    sinResultados: "Nessun risultato con queste parole. Prova con un'altra.",
    resultados: "Risultati",
    secciones: {
      curso: "Corso",
      problemas: "Problemi",
      preguntas: "Domande",
      atajos: "Scorciatoie",
      glosario: "Glossario",
      acerca: "Informazioni",
    },
    problemasIntro: "Cerca quello che vedi e segui i passi in ordine: di solito basta il primo o il secondo.",
    causa: "Perché succede",
    queHacer: "Cosa fare",
    preguntasIntro: "Quello che ci chiedono di più le attività che usano Tirsa Dulvo.",
    atajosIntro: "I tasti che ti risparmiano clic.",
    atajoTeclas: "Tasti",
    atajoHace: "Cosa fa",
    atajoDonde: "Dove",
    acercaIntro: "Tirsa Dulvo risponde ai tuoi clienti con un agente di IA che funziona su questo computer.",
    versionInstalada: "Versione installata",
    actualizaciones:
      "L'app cerca aggiornamenti all'apertura e ti avvisa quando ce n'è uno nuovo. Puoi anche cercarlo adesso.",
    buscarActualizaciones: "Cerca aggiornamenti",
    limites: "Cosa non fa ancora",
    avisarError: "Segnala un errore o chiedi un miglioramento",
    avisarErrorNota:
      "Il tuo messaggio arriva direttamente al team che fa Tirsa Dulvo. Raccontaci cosa hai fatto e cosa hai visto.",
    tipoResultado: {
      leccion: "Lezione",
      problema: "Problema",
      pregunta: "Domanda",
      atajo: "Scorciatoia",
      termino: "Termine",
    },
  },
  comparacion: {
    antes:
      "Rispondevi a mano a ogni messaggio, ripetevi gli stessi prezzi e orari tutto il giorno e i messaggi della notte aspettavano fino al mattino.",
    ahora:
      "L'agente risponde subito con le informazioni della tua attività, ti passa le conversazioni che richiedono una persona e tu controlli tutto da un'unica casella.",
  },
  lecciones: [
    {
      id: "primeros-pasos",
      titulo: "Prepara la base in sei passi",
      resumen:
        "La guida «Attiva il tuo agente» ti accompagna in ciò che serve perché l'agente risponda: l'installazione, il tuo account, i canali, i documenti, l'agente e il motore di IA.",
      pasos: [
        "Apri «Agenti» nella barra in alto: lì c'è la guida con la percentuale di avanzamento.",
        "Apri ogni passo in sospeso e completalo; la guida controlla da sola ciò che è già fatto.",
        "Se un passo dice che non è stato possibile verificarlo, riprova tra qualche minuto: non significa che sia sbagliato.",
        "Quando tutti e sei i passi sono fatti, la guida ti invita a provare l'agente.",
      ],
      resultado: "La guida mostra 100 % e si aprono «Operatività», «Prova» e «Orvia».",
      consejo: "Non serve fare tutto insieme: la guida ricorda il passo a cui sei arrivato.",
    },
    {
      id: "canales",
      titulo: "Collega i posti da cui ti scrivono",
      resumen:
        "L'agente risponde su WhatsApp e, con il tuo account Tirsa, anche su Facebook, Instagram, TikTok e la chat del tuo sito.",
      pasos: [
        "Nella guida, apri il passo dei canali e scegli WhatsApp.",
        "Sul telefono dell'attività, apri WhatsApp, vai su Dispositivi collegati e inquadra il codice che mostra l'app.",
        "Per i social, collega il tuo account Tirsa e segui i passi di ogni rete.",
        "Guarda la barra in alto: la spia di WhatsApp diventa verde quando è collegato.",
      ],
      resultado: "Un messaggio di prova da un altro telefono compare in «Operatività».",
      consejo: "Usa un numero che puoi permetterti di perdere: il collegamento a WhatsApp non è ufficiale.",
    },
    {
      id: "ensenar",
      titulo: "Insegnagli come lavora la tua attività",
      resumen:
        "L'agente risponde con quello che gli dai: il contesto dell'attività, il percorso del cliente e i tuoi documenti.",
      pasos: [
        "Nelle Impostazioni, sezione Generale, scrivi in poche righe cosa vendi, a chi e come.",
        "In Customer Journey, racconta come procede una vendita, dalla prima domanda al pagamento.",
        "In Documenti, carica listini, condizioni e domande frequenti.",
        "Aspetta che ogni documento risulti pronto prima di provare.",
      ],
      resultado: "Se chiedi un prezzo in «Prova», l'agente risponde con quello del tuo documento.",
      ejemplo: {
        titulo: "Una panetteria",
        situacion: "Alle undici di sera un cliente chiede se fate torte senza glutine.",
        resultado: "L'agente risponde con i gusti e i prezzi del listino caricato e si offre di prendere l'ordine.",
      },
    },
    {
      id: "habilidades",
      titulo: "Configura le Abilità dell'agente",
      resumen:
        "Le Abilità sono compiti che l'agente sa fare oltre a conversare, come fissare appuntamenti o inviare file.",
      pasos: [
        "Nelle Impostazioni, apri Abilità.",
        "Attiva solo quelle che usa la tua attività e completa ciò che ognuna chiede.",
        "Per inviare file, aggiungili in File da inviare con una descrizione chiara.",
        "Salva e prova ogni Abilità in «Prova».",
      ],
      resultado: "In «Prova», quando chiedi un appuntamento o un catalogo, l'agente usa l'Abilità.",
      consejo: "Poche Abilità ben configurate funzionano meglio di tante a metà.",
    },
    {
      id: "traspasos",
      titulo: "Decidi quando entra una persona",
      resumen:
        "Alcune conversazioni richiedono qualcuno del tuo team: un reclamo, una vendita grande o un dubbio che l'agente non può risolvere.",
      pasos: [
        "Nelle Impostazioni, apri la sezione dei messaggi e scrivi quando l'agente deve passare la conversazione.",
        "Indica il numero WhatsApp o l'e-mail dove vuoi ricevere l'avviso.",
        "Salva le modifiche.",
      ],
      resultado: "Quando passa a una persona, ricevi l'avviso e la conversazione resta segnata nella casella.",
      ejemplo: {
        titulo: "Un reclamo",
        situacion: "Un cliente scrive che l'ordine è arrivato rotto.",
        resultado: "L'agente si scusa, avvisa che se ne occuperà una persona e ti arriva l'avviso.",
      },
    },
    {
      id: "operacion",
      titulo: "Gestisci il lavoro di ogni giorno",
      resumen:
        "«Operatività» è la casella con tutte le conversazioni, quelle dell'agente e quelle che aspettano una persona.",
      pasos: [
        "Apri «Operatività»; con Ctrl + F cerchi una conversazione.",
        "Usa i filtri per vedere solo quelle che aspettano risposta.",
        "Apri una conversazione per leggerla tutta e vedere perché l'agente ha risposto così.",
        "Per rispondere tu, intervieni: l'agente smette di rispondere in quella conversazione.",
      ],
      resultado: "Sai in ogni momento quali conversazioni aspettano e chi se ne occupa.",
    },
    {
      id: "escribir",
      titulo: "Scrivi come su WhatsApp",
      resumen: "La barra di scrittura funziona come quella di WhatsApp, con qualche aiuto in più.",
      pasos: [
        "Invio manda e Maiusc + Invio va a capo.",
        "Scrivi / all'inizio per usare le tue risposte rapide.",
        "Usa il pulsante delle emoji, allega file o registra una nota vocale.",
        "Quello che lasci scritto senza inviare resta salvato come bozza.",
      ],
      resultado: "Rispondi più in fretta e con i testi di sempre.",
      consejo: "Salva come risposta rapida ciò che scrivi più di tre volte a settimana.",
    },
    {
      id: "probar-resolver",
      titulo: "Prova, regola e migliora l'agente",
      resumen: "In «Prova» parli con l'agente come se fossi un cliente, senza che nulla arrivi ai clienti veri.",
      pasos: [
        "Apri «Prova» e fai le domande che ti fanno di più.",
        "Se una risposta non ti piace, correggi il documento o le istruzioni e riprova.",
        "Usa l'Ingegnere dell'agente per chiedere modifiche con parole semplici.",
        "Nella casella, usa «Ti aiuto?» su una risposta reale per migliorarla.",
      ],
      resultado: "Le risposte di prova dicono quello che diresti tu.",
      ejemplo: {
        titulo: "Un prezzo vecchio",
        situacion: "In «Prova» l'agente dà il prezzo dell'anno scorso.",
        resultado: "Carichi il listino nuovo, elimini il vecchio e la prova successiva dà il prezzo giusto.",
      },
    },
    {
      id: "reportes",
      titulo: "Chiedi a Orvia e ricevi report",
      resumen: "Orvia è la tua analista: risponde a domande su conversazioni e clienti con i dati di questo computer.",
      pasos: [
        "Apri «Orvia» e chiedi, per esempio, quanti messaggi hai ricevuto questa settimana.",
        "Per ricevere un riepilogo fisso, crea un report programmato sotto la chat.",
        "Scegli quando parte e a quale e-mail o WhatsApp arriva; per l'e-mail, configura prima l'e-mail degli avvisi.",
        "Usa «Invia ora» per vedere come viene.",
      ],
      resultado: "Il report arriva all'ora scelta mentre l'app è aperta.",
    },
  ],
  problemas: [
    {
      id: "ia-no-contesta",
      sintoma: "Arrivano messaggi e l'agente non risponde",
      causa:
        "Le risposte automatiche sono spente, l'agente non ha un motore di IA disponibile o la conversazione è in mano a una persona.",
      pasos: [
        "Guarda la spia dell'IA nella barra in alto: se è spenta, accendi le risposte automatiche.",
        "Apri «Agenti» e controlla il passo del motore: ChatGPT o Claude devono essere installati e con l'accesso fatto.",
        "Apri la conversazione: se la segue una persona, restituiscila all'agente.",
      ],
    },
    {
      id: "whatsapp-desconectado",
      sintoma: "WhatsApp ha smesso di ricevere messaggi",
      causa: "Il telefono ha chiuso la sessione collegata o è rimasto a lungo senza connessione.",
      pasos: [
        "Controlla che il telefono dell'attività abbia internet e WhatsApp aperto.",
        "Sul telefono, vai su Dispositivi collegati e guarda se il computer è ancora nell'elenco.",
        "Se non c'è, apri il passo dei canali in «Agenti» e inquadra di nuovo il codice.",
      ],
    },
    {
      id: "qr-no-aparece",
      sintoma: "Il codice per collegare WhatsApp non compare o è scaduto",
      causa: "Il codice dura poco e si rinnova; senza internet non si può generare.",
      pasos: [
        "Controlla la connessione internet del computer.",
        "Chiudi il passo dei canali e riaprilo per chiedere un codice nuovo.",
        "Inquadralo appena compare, da Dispositivi collegati sul telefono.",
      ],
    },
    {
      id: "propio-numero",
      sintoma: "Ho scritto al WhatsApp dell'attività e non è successo niente",
      causa: "Se scrivi dallo stesso numero collegato, WhatsApp lo considera un tuo messaggio e non di un cliente.",
      pasos: ["Prova da un altro telefono con un altro numero.", "Per provare senza un altro telefono, usa «Prova»."],
    },
    {
      id: "redes-no-llegan",
      sintoma: "Non arrivano messaggi da Facebook, Instagram o dalla chat del sito",
      causa: "Questi canali passano dal tuo account Tirsa: la sessione è scaduta o la pagina non è rimasta collegata.",
      pasos: [
        "Nelle Impostazioni, apri «Connessione con Tirsa» e controlla che l'account sia collegato.",
        "Ricollega la rete dalla guida «Agenti».",
        "Per la chat del sito, controlla che il codice sia ancora nella tua pagina.",
      ],
    },
    {
      id: "documento-trabado",
      sintoma: "Un documento è rimasto su «In preparazione» o «Non riuscito»",
      causa: "Il file è danneggiato, protetto da password o è un'immagine difficile da leggere.",
      pasos: [
        "Aspetta qualche minuto: i documenti lunghi richiedono tempo.",
        "Se non è riuscito, apri il file sul computer e controlla che si legga bene.",
        "Eliminalo e caricalo di nuovo, meglio come PDF con testo o come testo semplice.",
      ],
    },
    {
      id: "respuesta-desactualizada",
      sintoma: "L'agente risponde con un prezzo o una regola vecchia",
      causa: "È ancora caricato un documento vecchio o le istruzioni hanno il dato precedente.",
      pasos: [
        "In Documenti, elimina la versione vecchia e carica quella nuova.",
        "Cerca dati vecchi nel contesto dell'attività e nel Customer Journey.",
        "Fai la stessa domanda in «Prova».",
      ],
    },
    {
      id: "correo-no-sale",
      sintoma: "Gli avvisi o i report non arrivano per e-mail",
      causa: "L'e-mail degli avvisi non è configurata, la password è cambiata o i messaggi finiscono nello spam.",
      pasos: [
        "Nelle Impostazioni, apri «E-mail degli avvisi» e usa il pulsante di prova.",
        "Se il tuo fornitore lo chiede, usa una password per app invece di quella normale.",
        "Cerca i messaggi nello spam e segnali come desiderati.",
      ],
    },
    {
      id: "nota-voz-microfono",
      sintoma: "Non riesco a registrare una nota vocale",
      causa: "Il computer non ha un microfono disponibile o il sistema non dà il permesso all'app.",
      pasos: [
        "Nelle impostazioni audio del sistema, controlla che il microfono sia collegato e non silenziato.",
        "Chiudi altri programmi che usano il microfono.",
        "Riapri l'app e riprova.",
      ],
    },
    {
      id: "actualizacion-falla",
      sintoma: "L'aggiornamento non finisce",
      causa: "Il download si è interrotto o non c'è abbastanza spazio sul disco.",
      pasos: [
        "Controlla la connessione internet e lo spazio libero sul disco.",
        "Chiudi l'app e riaprila: l'aggiornamento viene offerto di nuovo.",
        "Se continua a non riuscire, avvisaci da «Feedback».",
      ],
    },
    {
      id: "cerrar-app",
      sintoma: "Ho chiuso l'app e i clienti sono rimasti senza risposta",
      causa: "L'agente funziona su questo computer: con l'app chiusa nessuno risponde.",
      pasos: [
        "Riapri l'app: i messaggi in attesa ricevono risposta al ritorno.",
        "Nelle Impostazioni, sezione di questo computer, fai aprire l'app all'accesso.",
        "Evita che il computer vada in sospensione durante l'orario di lavoro.",
      ],
    },
    {
      id: "lento",
      sintoma: "L'app è lenta o il computer si scalda",
      causa: "Preparare documenti grandi e rispondere a molte conversazioni insieme impegna molto il computer.",
      pasos: [
        "Aspetta che i documenti nuovi finiscano di prepararsi.",
        "Chiudi i programmi che non usi mentre lavori.",
        "Se non migliora, avvisaci da «Feedback» con quello che stavi facendo.",
      ],
    },
  ],
  preguntas: [
    {
      id: "gratis",
      pregunta: "Quanto costa Tirsa Dulvo?",
      respuesta: "L'app è gratuita. Paghi invece il tuo abbonamento a ChatGPT o a Claude, il motore di IA dell'agente.",
    },
    {
      id: "un-agente",
      pregunta: "Posso avere più di un agente o più di un numero?",
      respuesta: "No: un solo agente e un solo WhatsApp per computer. Per di più c'è Tirsa Desk.",
    },
    {
      id: "donde-datos",
      pregunta: "Dove restano i miei dati e le mie conversazioni?",
      respuesta:
        "Su questo computer, in un file cifrato. La chiave è nel portachiavi del sistema, non accanto al file.",
    },
    {
      id: "app-cerrada",
      pregunta: "Risponde se chiudo l'app o spengo il computer?",
      respuesta:
        "No. L'agente risponde solo con l'app aperta; ciò che arriva nel frattempo riceve risposta alla riapertura.",
    },
    {
      id: "otra-computadora",
      pregunta: "Posso usarla su due computer contemporaneamente?",
      respuesta: "Non con lo stesso WhatsApp: il numero è collegato a un computer e i dati vivono lì.",
    },
    {
      id: "que-ve-ia",
      pregunta: "Quali informazioni vedono ChatGPT o Claude?",
      respuesta:
        "Quello che serve per rispondere: la conversazione, le istruzioni dell'agente e le parti dei tuoi documenti utili a quella risposta.",
    },
    {
      id: "parar-todo",
      pregunta: "Come fermo subito l'agente?",
      respuesta:
        "Spegni le risposte automatiche con la spia dell'IA nella barra in alto. Riprendono quando la riaccendi.",
    },
    {
      id: "persona-vuelve",
      pregunta: "Ho passato una conversazione a una persona. Torna da sola all'agente?",
      respuesta: "No. Resta alla persona finché non la restituisci all'agente dalla conversazione.",
    },
    {
      id: "idioma-tema",
      pregunta: "Come cambio la lingua o il tema scuro?",
      respuesta: "Con i pulsanti della lingua e del tema nella barra in alto. L'app ricorda la tua scelta.",
    },
    {
      id: "imagenes-audio-cliente",
      pregunta: "L'agente capisce le foto e gli audio che mandano i clienti?",
      respuesta:
        "Non ancora: risponde al testo. Quando arriva una foto o un audio, conviene che la guardi una persona.",
    },
    {
      id: "windows-mac",
      pregunta: "Funziona su Windows e su Mac?",
      respuesta: "Questa versione è per Linux. Per gli altri computer informati sul sito di Tirsa.",
    },
    {
      id: "avisar-error",
      pregunta: "Ho trovato un errore. A chi lo dico?",
      respuesta: "Da «Feedback» nella barra in alto: il messaggio arriva direttamente al team che fa l'app.",
    },
  ],
  atajos: [
    { teclas: ["Enter"], hace: "Invia il messaggio", donde: "Barra di scrittura, «Prova», «Orvia» e l'ingegnere" },
    { teclas: ["Shift", "Enter"], hace: "A capo senza inviare", donde: "Barra di scrittura e «Prova»" },
    { teclas: ["/"], hace: "Apre le risposte rapide", donde: "Barra di scrittura, all'inizio del testo" },
    { teclas: ["↑ ↓"], hace: "Scorre le risposte rapide e i risultati", donde: "Elenco delle risposte rapide aperto" },
    {
      teclas: ["↑ ↓"],
      hace: "Passa alla conversazione o al messaggio sopra o sotto; Inizio e Fine vanno al primo e all'ultimo",
      donde: "Elenco delle conversazioni e messaggi della chat",
    },
    {
      teclas: ["Esc"],
      hace: "Chiude la finestra, il menu o l'elenco aperto",
      donde: "Impostazioni, finestre, emoji, filtri",
    },
    { teclas: ["Esc"], hace: "Cancella la ricerca; con la ricerca vuota chiude la finestra", donde: "Questa guida" },
    { teclas: ["Tab"], hace: "Passa al pulsante o campo successivo", donde: "Tutta l'app" },
    {
      teclas: ["← →"],
      hace: "Cambia scheda",
      donde: "Schede della casella, di questa guida e dell'ingegnere, e i pulsanti di ogni conversazione dell'elenco",
    },
    {
      teclas: ["Mod", "F"],
      hace: "Apre la ricerca delle conversazioni",
      donde: "«Operatività», con la casella in vista",
    },
    { teclas: ["Mod", ","], hace: "Apre le Impostazioni", donde: "Tutta l'app" },
    { teclas: ["F1"], hace: "Apre questa guida", donde: "Tutta l'app" },
    { teclas: ["Mod", "+"], hace: "Ingrandisce il testo (lo ricorda alla riapertura)", donde: "Tutta l'app" },
    { teclas: ["Mod", "-"], hace: "Rimpicciolisce il testo", donde: "Tutta l'app" },
    { teclas: ["Mod", "0"], hace: "Torna alla dimensione reale del testo", donde: "Tutta l'app" },
  ],
  limites: [
    "L'agente risponde solo con l'app aperta. Se chiudi Tirsa Dulvo o il computer si spegne, i messaggi restano senza risposta finché non la riapri.",
    "Il collegamento a WhatsApp usa un canale non ufficiale. WhatsApp può bloccare il numero: usa un numero che puoi permetterti di perdere.",
    "Un solo agente e un solo WhatsApp per computer. Per di più, Tirsa Desk.",
    "L'agente risponde al testo: non interpreta ancora le foto né gli audio dei clienti.",
    "Le note vocali partono solo da WhatsApp.",
  ],
  glosario: [
    { termino: "Agente", explicacion: "L'assistente di IA che risponde ai tuoi clienti a nome della tua attività." },
    {
      termino: "Risposte automatiche (IA)",
      explicacion: "L'interruttore che fa rispondere l'agente. Spento, nessuno risponde da solo.",
    },
    {
      termino: "Canale",
      explicacion: "Un posto da cui ti scrivono: WhatsApp, Facebook, Instagram, TikTok o il tuo sito.",
    },
    { termino: "Conversazione", explicacion: "Tutti i messaggi con un cliente su un canale." },
    {
      termino: "Intervenire",
      explicacion: "Prendere una conversazione per rispondere tu; l'agente smette di rispondere lì.",
    },
    {
      termino: "Documento",
      explicacion: "Un tuo file (prezzi, condizioni, catalogo) da cui l'agente prende le risposte.",
    },
    { termino: "Customer Journey", explicacion: "I passi di un cliente dalla prima domanda all'acquisto." },
    {
      termino: "Passare a una persona",
      explicacion: "Quando l'agente lascia la conversazione a qualcuno del tuo team e ti avvisa.",
    },
    {
      termino: "Follow-up",
      explicacion: "Un messaggio che l'agente manda da solo a un cliente che ha smesso di rispondere.",
    },
    {
      termino: "Abilità",
      explicacion: "Un compito in più che l'agente sa fare, come fissare un appuntamento o inviare un file.",
    },
    { termino: "Risposta rapida", explicacion: "Un testo salvato che inserisci scrivendo / nella barra di scrittura." },
    { termino: "Etichetta", explicacion: "Un segno colorato per ordinare conversazioni e contatti." },
    { termino: "Analisi dell'agente", explicacion: "La spiegazione del perché l'agente ha risposto così." },
    {
      termino: "Ingegnere dell'agente",
      explicacion:
        "Un assistente che cambia le impostazioni dell'agente a partire da ciò che chiedi con parole semplici.",
    },
    {
      termino: "Orvia",
      explicacion: "L'analista che risponde a domande sulla tua attività e invia report programmati.",
    },
    {
      termino: "Connessione con Tirsa",
      explicacion: "Il tuo account nel cloud di Tirsa, necessario per i social e la chat del sito.",
    },
  ],
};
