// A failure said in one line, read out by screen readers; nothing when there is none.
export function ErrorLine({ message }: { message: string | null }) {
  return message ? (
    <p role="alert" className="zdb-error">
      {message}
    </p>
  ) : null;
}
