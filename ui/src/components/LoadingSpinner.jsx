import clsx from 'clsx';
import { LoaderCircle } from 'lucide-react';

const SIZES = { sm: 16, md: 24, lg: 32 };

export default function LoadingSpinner({ size = 'lg', className = 'text-wisp-500', fullScreen = false }) {
  const icon = (
    <LoaderCircle size={SIZES[size] ?? SIZES.lg} className={clsx('animate-spin', className)} aria-label="加载中" />
  );
  if (!fullScreen) return icon;
  return <div className="flex h-full min-h-[200px] w-full items-center justify-center">{icon}</div>;
}
