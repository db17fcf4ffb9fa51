// One rule turns a rejected command into text: a text stays as it is, an error gives its
// message, anything else a plain sentence. The backend's texts are already sentences.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return "Something went wrong";
}
