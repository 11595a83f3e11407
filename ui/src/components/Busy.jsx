import { LoaderCircle } from 'lucide-react';

// A button's icon, or a turning spinner of the same size while its action runs; without an icon, the spinner alone
// while busy and nothing otherwise.
export function Busy({ busy, icon: Icon, size = 16 }) {
  if (busy) return <LoaderCircle size={size} className="animate-spin" />;
  return Icon ? <Icon size={size} /> : null;
}
